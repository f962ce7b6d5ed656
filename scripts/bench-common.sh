# What the benchmark scripts share; sourced by them from the repository's root.

# bench_program VAR TARGET BUILT [CMAKE-OPTION...]: VAR names the program to time; when it is unset,
# TARGET is built in build-bench/ (Release, Ninja, without the window and the tests, with the
# options given) and VAR set to build-bench/BUILT. VAR is made absolute either way.
bench_program() {
  local var=$1 target=$2 built=$3
  shift 3
  if [ -z "${!var:-}" ]; then
    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIVA_BUILD_WINDOW=OFF \
      -DVIVA_BUILD_TESTS=OFF "$@" >/dev/null
    cmake --build build-bench --target "$target" >/dev/null
    printf -v "$var" '%s' "$PWD/build-bench/$built"
  fi
  printf -v "$var" '%s' "$(realpath "${!var}")"
}

# bench_scratch NAME: sets `work` to BENCH_DIR (made when missing), else to a new folder NAME.XXXXXX
# under TMPDIR that is removed when the script exits; an absolute path either way.
bench_scratch() {
  if [ -n "${BENCH_DIR:-}" ]; then
    work=$BENCH_DIR
    mkdir -p "$work"
  else
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
  fi
  work=$(realpath "$work")
}
