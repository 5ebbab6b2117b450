#!/usr/bin/env bash
# The .deb as a host sees it: CPack makes it from the current build; its files and dependencies
# are checked, it is unpacked into a staging root (it is never installed system-wide), no
# installed file may carry a run path, the minimal C and C++ hosts are built against the staged
# files (pkg-config, and find_package through CMake) and both run against the bundled local test
# municipality, registering the staged server with the staged trivela-regsvr.
# Usage: test_installed_package.sh BUILD_DIR SOURCE_DIR MUNICIPALITY_EXE LIBDIR WORK [CFLAGS...]
set -euo pipefail

build="$1" source="$2" municipality="$3" libdir="$4" work="$5"
shift 5
host_flags=("$@")

fail() {
  echo "FALHOU: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
(cd "$build" && cpack -G DEB -B "$work/deb" > "$work/cpack.log") || {
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB"
}
deb="$(ls "$work"/deb/trivela_*.deb)"
depends="$(dpkg-deb --field "$deb" Depends)"
for d in libcurl4 libxmlsec1 libxml2 libssl3; do
  echo "$depends" | grep -q "$d" || fail "Depends de $deb sem $d: $depends"
done
stage="$work/stage"
dpkg-deb -x "$deb" "$stage"

usr="$stage/usr"
for f in "$libdir/libtrivela.so" "$libdir/libtrivela_com.so" "$libdir/libtrivela_com.so.0" \
         bin/trivela-regsvr include/trivela/com.h include/trivela/trivela.h \
         include/trivela/com_server.h "$libdir/pkgconfig/trivela.pc" \
         "$libdir/cmake/Trivela/TrivelaConfig.cmake" \
         share/trivela/Arquivos/nfseLocais.ini share/trivela/Arquivos/nfseServidoresHom.ini \
         share/trivela/Arquivos/nfseServidoresProd.ini \
         share/trivela/Arquivos/Esquemas/Orfeno/nfseCustomizadosImpressao.ini \
         share/trivela/Arquivos/Templates share/trivela/Arquivos/Esquemas \
         share/doc/trivela/README.md share/doc/trivela/docs/API.md \
         share/doc/trivela/examples/host.c share/doc/trivela/examples/host.cpp; do
  [ -e "$usr/$f" ] || fail "não instalado: $f"
done
for f in "$libdir/libtrivela.so" "$libdir/libtrivela_com.so.0" bin/trivela-regsvr; do
  if readelf -d "$usr/$f" | grep -Eq '\((RPATH|RUNPATH)\)'; then
    fail "$f instalado com caminho de execução: $(readelf -d "$usr/$f" | grep -E 'R(UN)?PATH')"
  fi
done

# One line each: pkg-config for the compiler, find_package for CMake.
export PKG_CONFIG_PATH="$usr/$libdir/pkgconfig"
[ "$(pkg-config --variable=server trivela)" -ef "$usr/$libdir/libtrivela.so" ] ||
  fail "variável server do trivela.pc: $(pkg-config --variable=server trivela)"
read -r -a pc <<< "$(pkg-config --cflags --libs trivela)"
cc -std=c11 -Wall -Wextra -Werror -pedantic "${host_flags[@]}" \
  "$usr/share/doc/trivela/examples/host.c" "${pc[@]}" -o "$work/host_c"
c++ -std=c++20 -Wall -Wextra -Werror "${host_flags[@]}" \
  "$usr/share/doc/trivela/examples/host.cpp" "${pc[@]}" -o "$work/host_cpp"
cmake -S "$usr/share/doc/trivela/examples" -B "$work/cmake-hosts" -G Ninja \
  -DCMAKE_PREFIX_PATH="$usr" -DCMAKE_C_FLAGS="${host_flags[*]}" \
  -DCMAKE_CXX_FLAGS="${host_flags[*]}" > "$work/cmake-hosts.log"
cmake --build "$work/cmake-hosts" > "$work/cmake-hosts-build.log"

# No run path: the staged libraries are found as installed ones would be.
export LD_LIBRARY_PATH="$usr/$libdir"
export TRIVELA_COM_REGISTRY="$work/registro-vazio"
lista="$("$usr/bin/trivela-regsvr" /l)"
[ "$(echo "$lista" | wc -l)" -eq 1 ] || fail "registro não vazio: $lista"
# Failures: a library that does not load, one without the entry points, a bad command line.
for case in "1:$work/nao-existe.so" "1:$usr/$libdir/libtrivela_com.so.0" "2:/l $work/x.so" "2:--x"; do
  expected="${case%%:*}"
  read -r -a args <<< "${case#*:}"
  status=0
  "$usr/bin/trivela-regsvr" "${args[@]}" 2> "$work/regsvr-erro.txt" || status=$?
  [ "$status" -eq "$expected" ] || fail "trivela-regsvr ${args[*]}: status $status, esperado $expected"
done

# The demo script starts the municipality and prepares the configuration; the host it runs is
# this wrapper, which registers the staged server, runs the minimal host and unregisters.
wrapper="$work/host-registrado.sh"
cat > "$wrapper" <<'WRAPPER'
#!/usr/bin/env bash
set -euo pipefail
library="" config="" rq4=""
while [ $# -gt 0 ]; do
  case "$1" in
    --biblioteca) library="$2"; shift 2 ;;
    --config) config="$2"; shift 2 ;;
    --rq4) rq4="$2"; shift 2 ;;
    *) shift ;;
  esac
done
# Without an argument the tool registers the library installed beside it.
"$TRIVELA_TEST_REGSVR"
"$TRIVELA_TEST_REGSVR" /l | tee "$TRIVELA_TEST_WORK/lista.txt"
grep -q "ProgID=Trivela.kvoTrivela .*InprocServer=$(realpath "$library")\$" "$TRIVELA_TEST_WORK/lista.txt"
status=0
"$TRIVELA_TEST_HOST" "$config" "$rq4" | tee "$TRIVELA_TEST_WORK/saida.txt" || status=$?
"$TRIVELA_TEST_REGSVR" /u "$library"
[ "$("$TRIVELA_TEST_REGSVR" /l | wc -l)" -eq 1 ]
exit "$status"
WRAPPER
chmod +x "$wrapper"
export TRIVELA_TEST_REGSVR="$usr/bin/trivela-regsvr"
for host in "$work/host_c" "$work/host_cpp" "$work/cmake-hosts/host_c" "$work/cmake-hosts/host_cpp"; do
  name="$(basename "$(dirname "$host")")-$(basename "$host")"
  export TRIVELA_TEST_HOST="$host" TRIVELA_TEST_WORK="$work/$name"
  mkdir -p "$TRIVELA_TEST_WORK"
  bash "$source/examples/run_demo.sh" "$municipality" "$wrapper" "$usr/$libdir/libtrivela.so" \
    "$work/$name/demo" > "$work/$name/demo.log" 2>&1 || {
    cat "$work/$name/demo.log" >&2
    fail "$name contra o município de teste local"
  }
  for step in "LoadConfig: cidade AlagoinhasBA" "ListarCertificados: " "Enviar: " "RetornoWS: "; do
    grep -q "$step" "$TRIVELA_TEST_WORK/saida.txt" || {
      cat "$work/$name/demo.log" >&2
      fail "$name: sem \"$step\""
    }
  done
  echo "$name: registro, criação, configuração, certificados e envio pelo pacote instalado"
done
