#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the demo use.
# Idempotent: packages already present are skipped, and apt-get runs only when one is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libxslt1-dev libxml2-utils
  libxmlsec1-dev libxmlsec1-openssl xmlsec1 libssl-dev openssl
  libcurl4-openssl-dev zlib1g-dev libzip-dev libpcre2-dev
  nlohmann-json3-dev libcpp-httplib-dev
  libp11-dev softhsm2 opensc
  dpkg-dev file
  clang libclang-rt-14-dev
  libcairo2-dev libpango1.0-dev libqrencode-dev libjpeg-dev libpng-dev libcups2-dev fonts-dejavu-core
  poppler-utils zbar-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
