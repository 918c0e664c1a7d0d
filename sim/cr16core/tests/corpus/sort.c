/* Sorting and searching: arrays of words and structures, pointers, a binary search. */
struct item {
  unsigned short key;
  signed char tag;
  long weight;
};

struct item items[12];
unsigned short words[32];
int found[8];

static void make(void) {
  unsigned long seed = 12345;
  for (int i = 0; i < 32; ++i) {
    seed = seed * 1103515245ul + 12345ul;
    words[i] = (unsigned short)(seed >> 12);
  }
  for (int i = 0; i < 12; ++i) {
    items[i].key = words[i] & 0x3FF;
    items[i].tag = (signed char)(i * 37 - 100);
    /* Reads words 12 to 23 while they are still in generated order; sorting the words first would
       change these weights. */
    items[i].weight = (long)words[i + 12] * (i & 1 ? -3 : 5);
  }
}

static void insertion(unsigned short *a, int n) {
  for (int i = 1; i < n; ++i) {
    unsigned short v = a[i];
    int j = i - 1;
    /* j is tested before a[j] is read, so the scan stops at the front. The strict compare leaves
       equal values in their order. */
    while (j >= 0 && a[j] > v) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = v;
  }
}

static void sort_items(struct item *a, int n) {
  /* Each pass carries the smallest remaining weight down to a[i], so the items before i are
     already in place. */
  for (int i = 0; i < n; ++i)
    for (int j = n - 1; j > i; --j)
      if (a[j].weight < a[j - 1].weight) {
        struct item t = a[j];
        a[j] = a[j - 1];
        a[j - 1] = t;
      }
}

/* Needs a in ascending order. With duplicates it returns whichever match the halving meets first,
   and -1 if there is none. */
static int search(const unsigned short *a, int n, unsigned short v) {
  int lo = 0, hi = n - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (a[mid] == v) return mid;
    if (a[mid] < v) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

int main(void) {
  make();
  insertion(words, 32);
  sort_items(items, 12);
  /* Even i look up a stored word; odd i look for one more than it, which usually gives -1. */
  for (int i = 0; i < 8; ++i) found[i] = search(words, 32, words[i * 4 + 1] + (i & 1));
  return found[3] + items[0].tag;
}
