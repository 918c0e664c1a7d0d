#pragma once
// Which block model of a kind belongs to which target, so that tests and pvsim's options
// reach the model a target was built with. Entries come and go with the models.
#include <map>
#include <mutex>

#include "SparseTarget.h"

namespace pvsim {

template <class Model>
class ModelsOf {
 public:
  void Add(const SparseTarget* Target, Model* M) {
    std::lock_guard<std::mutex> lock(Guard);
    All[Target] = M;
  }
  void Remove(const SparseTarget* Target) {
    std::lock_guard<std::mutex> lock(Guard);
    All.erase(Target);
  }
  Model* Find(const SparseTarget* Target) {
    std::lock_guard<std::mutex> lock(Guard);
    auto it = All.find(Target);
    return it == All.end() ? nullptr : it->second;
  }

 private:
  std::mutex Guard;
  std::map<const SparseTarget*, Model*> All;
};

}  // namespace pvsim
