#!/usr/bin/env bash
# The .deb that CPack makes from the current build: its files and its dependencies.
# Usage: test_deb_package.sh BUILD_DIR WORK
set -euo pipefail
build="$1" work="$2"
rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -G DEB -B "$work" > "$work/cpack.log") || {
  cat "$work/cpack.log" >&2
  exit 1
}
deb="$(ls "$work"/trivela_*.deb)"
contents="$(dpkg-deb --contents "$deb" | awk '{print $6}')"
for f in libtrivela.so libtrivela_com.so.0 bin/trivela-regsvr include/trivela/trivela.h \
         pkgconfig/trivela.pc cmake/Trivela/TrivelaConfig.cmake \
         share/trivela/Arquivos/nfseLocais.ini share/doc/trivela/README.md; do
  echo "$contents" | grep -q "^\./usr/.*$f\$" || {
    echo "FALHOU: $f não está em $deb" >&2
    exit 1
  }
done
depends="$(dpkg-deb --field "$deb" Depends)"
for d in libcurl4 libxmlsec1; do
  echo "$depends" | grep -q "$d" || {
    echo "FALHOU: Depends sem $d: $depends" >&2
    exit 1
  }
done
echo "$deb: $(echo "$contents" | wc -l) entradas; Depends: $depends"
