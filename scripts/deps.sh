# Sourced by scripts/run and scripts/test: installs the Debian packages that are missing.
# qt6-wayland is Qt's Wayland plugin: without it a Wayland session shows the window through
# XWayland. fonts-freefont-ttf draws "␍" and "␀" in the inbox, which neither Liberation nor DejaVu
# has.
DOVARIN_PACKAGES=(
  cmake ninja-build g++ clang pkg-config
  qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev
  libsndfile1-dev libpulse-dev libasound2-dev
  fonts-liberation fonts-dejavu-core fonts-dejavu-extra fonts-freefont-ttf qt6-translations-l10n qt6-wayland
)
# The clock's face, Liberation Sans Narrow, is in fonts-liberation up to Debian 12; later
# releases have it in a package of its own (their fonts-liberation, 2.x, has no Narrow).
[ "$(cut -d. -f1 /etc/debian_version 2>/dev/null)" -le 12 ] 2>/dev/null ||
  DOVARIN_PACKAGES+=(fonts-liberation-sans-narrow)
# What the test suite needs on top: a display-less sound server and ALSA's plugin that leads to
# it, a private session bus (dbus-daemon) for the desktop notification tests, the real Avahi for the
# LAN announcement test (run in private namespaces, it sends nothing), nss-mdns and Avahi's tools
# for the private LAN of the cross-host test (tests/desktop/lan-hosts; installing libnss-mdns also
# puts mdns4_minimal in the machine's /etc/nsswitch.conf, which changes only how .local names
# are looked up), a virtual display
# for screenshots, a headless Wayland compositor for the Wayland test, network namespaces and a
# packet filter inside them (nft), vde2's switch and wire filter to delay one link of the LAN
# test, the reference tools of the benchmarks, the checkers of the
# package test, libxcb to send a window manager's close to the window under test, and the screen
# reader with its accessibility bus and a key typist for the test of what Orca says (it speaks
# through a silent server of the test's, so no sound is needed).
DOVARIN_TEST_PACKAGES=(
  pulseaudio libasound2-plugins dbus avahi-daemon libnss-mdns avahi-utils xvfb xauth weston iproute2 util-linux netcat-openbsd nftables vde2
  libbenchmark-dev desktop-file-utils appstream lintian groff-base mandoc dpkg-dev x11-utils locales
  libxcb1-dev orca at-spi2-core xdotool
)

dovarin_install_missing() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

dovarin_configure() {
  local dir=$1
  shift
  cmake -S "$DOVARIN_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}
