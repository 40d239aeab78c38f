#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the test peers need.
# Idempotent: packages already present are skipped by apt-get.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

BUILD_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git lld
  libssl-dev libzstd-dev libbrotli-dev zlib1g-dev libjq-dev libonig-dev
  libpsl-dev publicsuffix libwebp-dev libpng-dev libqrencode-dev libzbar-dev libjpeg62-turbo-dev libsodium-dev nettle-dev librust-blake3-dev libmaxminddb-dev libsqlite3-dev
  libgif-dev liblz4-dev liblzma-dev
  libplist-dev libplist-utils libasio-dev libmnl-dev libsystemd-dev libicu-dev libcurl4-openssl-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev
  libjavascriptcoregtk-4.1-dev libjs-highlight.js
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libnghttp3-dev libgnutls28-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-14 llvm-14 libclang-rt-14-dev clang-format
  libfreetype-dev fonts-inter fonts-jetbrains-mono
)
# The test peers: the packages of tests/support/required-programs.txt (node and npm
# below, since a node build that brings its own npm needs no Debian package).
# check-programs.sh fails when the list names a package missing here.
PEER_PACKAGES=(
  shadowsocks-libev simple-obfs v2ray trojan dante-server tinyproxy microsocks stunnel4 proxychains4
  dnsmasq unbound knot-resolver caddy bind9-dnsutils curl iperf3 socat netcat-openbsd b3sum openssl sqlite3
  libplist-utils gzip brotli zstd lz4 xz-utils iproute2 iputils-ping tcpdump chromium procps util-linux bsdutils ncurses-bin
  coreutils tar zbar-tools iptables nginx-light
  perl python3 python3-pycryptodome python3-cryptography python3-scapy python3-dnspython
  libmaxmind-db-writer-perl dbus-daemon
)

missing=()
for p in "${BUILD_PACKAGES[@]}" "${PEER_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Server packages must not start their daemons: tests start their own peers.
for svc in shadowsocks-libev dnsmasq unbound kresd@1 tinyproxy danted v2ray trojan caddy nginx; do
  if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet "$svc" 2>/dev/null; then
    $SUDO systemctl stop "$svc" || true
  fi
done
# caddy's and nginx's units would hold the machine's ports 80 and 443 at every boot:
# never started.
for svc in caddy nginx; do
  if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled --quiet "$svc" 2>/dev/null; then
    $SUDO systemctl disable "$svc" >/dev/null 2>&1 || true
  fi
done
# node and npm run the independent implementations the tests compare against (npm
# packages, installed outside the repository by install-node-peers.sh). A node build
# that brings its own npm needs no Debian npm package.
if ! command -v node >/dev/null 2>&1; then
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs
fi
if ! command -v npm >/dev/null 2>&1; then
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi
"$(dirname "$0")/install-node-peers.sh"
echo "dependencies: ok"
