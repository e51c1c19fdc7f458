# Shared by run.sh and test.sh: install what is missing, then configure and build.
# Source it; it defines functions only.

# libfluidsynth-dev: bench_compare (bench/compare.sh) measures against FluidSynth.
TSP_PACKAGES=(
    juce-modules-source cmake ninja-build g++ pkg-config
    libasound2-dev libfreetype-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev
    libxcursor-dev libxrender-dev libxtst-dev libpng-dev libjpeg-dev libflac-dev libvorbis-dev
    libogg-dev zlib1g-dev libgtest-dev libbenchmark-dev ccache xvfb xauth
    sox clang clang-format fst-dev python3
    fonts-dejavu-core fontconfig-config
    libfluidsynth-dev
)

# The Windows cross-build (test.sh --windows): mingw-w64, zlib for it, Wine to run
# the results, and dpkg-dev for `apt-get source` (scripts/windows-deps.sh).
TSP_WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 dpkg-dev
)

# The plug-in in a real DAW (test.sh --daw): Debian's Ardour, a window manager for
# its windows, XTest input, the X window tools the test reads the windows with, and
# gdb for the stacks of a hung or crashed host.
TSP_DAW_PACKAGES=(
    ardour openbox xdotool x11-utils imagemagick gdb
)

# The packages (./package.sh): help2man makes tsp's manual page from `tsp --help`,
# dpkg-shlibdeps (dpkg-dev) finds the Debian package's dependencies, lintian checks
# it, xauth and Xvfb start the installed app, NSIS makes the Windows installer.
TSP_PACKAGING_PACKAGES=(
    help2man dpkg-dev lintian man-db nsis
)

# The version, from its one place: the top CMakeLists.txt.
tsp_version() {
    sed -n 's/^project(TSPWin VERSION \([0-9][0-9.]*\) .*/\1/p' "$TSP_ROOT/CMakeLists.txt"
}

# tsp_install_packages [more packages...]
tsp_install_packages() {
    local missing=()
    local p
    for p in "${TSP_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# tsp_build <build folder> <build type> [extra cmake arguments...]
tsp_build() {
    local dir=$1 type=$2
    shift 2
    export CCACHE_SLOPPINESS=time_macros
    cmake -S "$TSP_ROOT" -B "$TSP_ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@"
    cmake --build "$TSP_ROOT/$dir"
}

# tsp_build_windows: the Windows x64 cross-build in build-win/ (Release), with the
# libraries it needs cross-built first (scripts/windows-deps.sh).
tsp_build_windows() {
    tsp_install_packages "${TSP_WINDOWS_PACKAGES[@]}"
    local deps
    deps=$("$TSP_ROOT/scripts/windows-deps.sh")
    tsp_build build-win Release -DCMAKE_TOOLCHAIN_FILE="$TSP_ROOT/cmake/mingw-w64-x86_64.cmake" -DTSP_WIN_DEPS="$deps"
}
