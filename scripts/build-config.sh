# Shared by the scripts: build settings of the development and test builds.
# The development backend listens here when `make run` starts it.
VARNHOLT_DEV_PORT=8787
VARNHOLT_DEV_API_BASE_URL="http://127.0.0.1:${VARNHOLT_DEV_PORT}"
# The end-to-end tests start their own backend on this port (another one
# through the environment, so two checkouts can test side by side).
VARNHOLT_TEST_PORT=${VARNHOLT_TEST_PORT:-47811}
VARNHOLT_TEST_API_BASE_URL="http://127.0.0.1:${VARNHOLT_TEST_PORT}"
# The benchmark's own backend port, so a bench run and the end-to-end tests
# can share the machine (another one through the environment, as above).
VARNHOLT_BENCH_PORT=${VARNHOLT_BENCH_PORT:-47911}

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
  cmake --build "$dir"
}

# Like configure_and_build, for the program alone.
configure_and_build_program() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
  cmake --build "$dir" --target varnholt
}

# Builds the program alone in the release configuration and packages it as
# <dir>/varnholt_<version>_<architecture>.deb. CPack installs what is built,
# not the whole tree (the development backend is never packaged).
configure_and_package() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DVARNHOLT_BUILD_TESTS=OFF -DVARNHOLT_BUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" --target varnholt
  (cd "$dir" && cpack -G DEB >/dev/null)
}
