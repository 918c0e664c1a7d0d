# Shared by scripts/run and scripts/test: install what the suite needs, then configure
# and build it in build/ (ccache when present).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${ZV_BUILD_DIR:-$ROOT/build}

# Debian packages needed to build, test and run the suite (one per line in packages.txt).
install_packages() {
  # A line of packages.txt is a package name; a package that Debian's release has only in an
  # older version names, after it, the suite that has a new enough one and that version.
  local name suite least have missing=() from_suite=() line
  while read -r name suite least; do
    have=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null || true)
    if [[ $have != "install ok installed "* ]]; then
      if [ -n "$suite" ]; then from_suite+=("$name/$suite"); else missing+=("$name"); fi
    elif [ -n "$least" ] && ! dpkg --compare-versions "${have##* }" ge "$least"; then
      from_suite+=("$name/$suite")
    fi
  done < <(sed 's/#.*//' "$ROOT/scripts/packages.txt" | awk 'NF {print $1, $2, $3}')
  [ ${#missing[@]} -eq 0 ] && [ ${#from_suite[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]} ${from_suite[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
      echo "Missing packages (${missing[*]} ${from_suite[*]}) and neither root nor sudo: install them first." >&2
      return 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  for line in "${from_suite[@]}"; do
    suite=${line#*/}
    local list=/etc/apt/sources.list.d/zv4-$suite.sources
    [ -f "$list" ] || printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: $suite" \
      "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
      "${sudo[@]}" tee "$list" > /dev/null
  done
  "${sudo[@]}" apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  [ ${#from_suite[@]} -eq 0 ] || "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${from_suite[@]}"
}

# Half the cores, at least two: what a build or a test run here uses at once by default.
zv_half_the_cores() {
  local cores
  cores=$(nproc)
  echo $((cores / 2 > 2 ? cores / 2 : 2))
}

# True when every -DNAME=VALUE given is the build folder's cache setting already.
configured_as() {
  local option name value
  for option in "$@"; do
    [[ $option == -D*=* ]] || continue
    name=${option#-D}
    value=${name#*=}
    name=${name%%=*}
    name=${name%%:*}
    grep -qxF -e "$name:BOOL=$value" -e "$name:STRING=$value" -e "$name:UNINITIALIZED=$value" \
      "$BUILD/CMakeCache.txt" || return 1
  done
}

build_suite() {
  export CCACHE_BASEDIR="$ROOT"
  export CCACHE_NOHASHDIR=1
  # shellcheck disable=SC2086
  if [ ! -f "$BUILD/build.ninja" ]; then
    # ZV_DEBUG_INFO (full or lines) is read when the build folder is made: scripts/test asks
    # for line tables only (cmake/ZvBuildCost.cmake).
    # ZV_CONFIGURE_OPTIONS: more cache settings for a build folder made here (-DZV_SANITIZE=ON).
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DZV_DEBUG_INFO="${ZV_DEBUG_INFO:-full}" ${ZV_CONFIGURE_OPTIONS:-}
  elif ! configured_as ${ZV_CONFIGURE_OPTIONS:-}; then
    # An existing build folder takes the settings the caller asks for (scripts/test's
    # ZV_PROBE_MODEL_TESTS, which its ZV_SANITIZER_RUN chooses).
    cmake -B "$BUILD" ${ZV_CONFIGURE_OPTIONS:-}
  fi
  # Half the cores compile (at least two), unless CMAKE_BUILD_PARALLEL_LEVEL or a -j says
  # otherwise (zv_half_the_cores). With more, a compile took more CPU time (the cores share
  # caches and memory) for a build hardly shorter: a fresh clone's scripts/test took 46.0
  # CPU-minutes and 8 min 38 s with 6 jobs on 8 cores, against 50.7 CPU-minutes and 8 min
  # 11 s with ninja's default of 10.
  export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(zv_half_the_cores)}
  # In a sanitizer build the build's own tools (the icon drawing ...) run sanitized: what
  # they leave allocated at their end is no finding.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} cmake --build "$BUILD" "$@"
}

# The scope's registration, as an installation makes it: "Kandris -RegServer" writes the
# session bus's service file for org.qel.Kandris into the user's data folder
# ($XDG_DATA_HOME, else ~/.local/share: dbus-1/services), naming the built Kandris, so that
# the user's session bus starts the scope when Zv4 asks for it (Tools > Kandris...).
register_scope() {
  "$BUILD/bin/Kandris" -RegServer ||
    echo "The signal scope is not registered: Tools > Kandris... will say what is missing." >&2
}
