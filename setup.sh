# Shared set-up of ./run, ./test and ./bench: Debian packages, then a build in build/.
# Sourced, not run.
# The program and genuserlst need only these.
ZUN_PACKAGES="cmake g++ make pkg-config libasound2-dev libncurses-dev"
# The tests and the bench need these too: GoogleTest, libvterm for the pseudo-terminal,
# strace for fault injection, dpkg-dev (dpkg-shlibdeps), man-db, lintian and devscripts
# (hardening-check) for the package test, and mandoc to check the man page.
ZUN_TEST_PACKAGES="libgtest-dev libvterm-dev strace dpkg-dev man-db lintian devscripts mandoc"

zun_missing_packages() {
  local missing="" pkg
  for pkg in $ZUN_PACKAGES "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $pkg"
  done
  echo "$missing"
}

zun_install_packages() {
  local missing
  missing=$(zun_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq $missing >/dev/null || {
      echo "apt-get could not install:$missing" >&2
      return 1
    }
  else
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y$missing" >&2
    return 1
  fi
}

zun_build() {
  local dir=${1:-build} type=${2:-RelWithDebInfo}
  # Past the directory and the type, however many of them were given.
  shift $(($# < 2 ? $# : 2))
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null &&
    cmake --build "$dir" -j"$(nproc)"
}
