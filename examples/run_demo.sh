#!/usr/bin/env bash
# Runs the demo cycle once: starts the bundled local test municipality in the background (its
# own folder under WORK), prepares the demo Arquivos folder (the shipped data/ plus the demo
# overlay of custom. files with the server's port), runs the example host and stops the server.
# Usage: run_demo.sh MUNICIPALITY_EXE HOST_EXE LIBTRIVELA WORK
# Exit status: the host's (0 success, 77 flows not available in this build; not 0 when the
# municipality refused a request or the engine logged an error), 1 on set-up errors.
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "uso: $0 MUNICIPIO HOST LIBTRIVELA PASTA_DE_TRABALHO" >&2
  exit 2
fi
municipality="$1" host="$2" library="$3" work="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
server_seconds=180

rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
# The registration folder, key file and caches of this run stay inside its folder.
export TRIVELA_COM_REGISTRY="$work/registro-com"
export XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache"

server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap stop_server EXIT

# The municipality checks each request against the shipped schemas and the published WSDL.
"$municipality" --pasta "$work/municipio" --arquivo-porta "$work/porta" \
  --segundos "$server_seconds" --esquemas "$here/data/Esquemas" \
  --wsdl "$here/tests/support/wsdl/HAlagoinhasBA-WebISS.wsdl" > "$work/municipio.log" 2>&1 &
server_pid=$!

# Up when it has written its port; at most 30 s.
for _ in $(seq 300); do
  [ -s "$work/porta" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "O município de teste local não iniciou:" >&2
    cat "$work/municipio.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$work/porta" ]; then
  echo "O município de teste local não informou a porta em 30 s" >&2
  exit 1
fi
port="$(tr -d '[:space:]' < "$work/porta")"
cat "$work/municipio.log"

arquivos="$work/Arquivos"
mkdir -p "$arquivos"
cp -r "$here/data/." "$arquivos/"
overlay="$here/examples/demo/Arquivos"
cp -r "$overlay/." "$arquivos/"
rm "$arquivos/nfseServidoresHomcustom.ini.in"
sed "s/@PORTA@/$port/" "$overlay/nfseServidoresHomcustom.ini.in" > "$arquivos/nfseServidoresHomcustom.ini"

pki="$work/municipio/pki"
sed -e "s|@PFX@|$pki/cliente.pfx|" -e "s|@SENHA@|$(tr -d '[:space:]' < "$pki/senha.txt")|" \
    -e "s|@ARQUIVOS@|$arquivos/|" -e "s|@LOG@|$work/Log/|" -e "s|@LOGERRO@|$work/LogErro/|" \
    -e "s|@XMLIMPRESSAO@|$work/XmlImpressao/|" -e "s|@CA@|$pki/ca.pem|" \
    "$here/examples/demo/nfseConfig.ini.in" > "$work/nfseConfig.ini"

# The demo CA is trusted through the configuration file (ArquivoCAAdicional): the server's
# certificate and host name are verified as for a real municipality.
status=0
"$host" --biblioteca "$library" --config "$work/nfseConfig.ini" \
  --rq4 "$here/examples/host/lote-demo.rq4" || status=$?

stop_server
echo
echo "==== Município de teste ===="
cat "$work/municipio.log"
echo "Requisições recebidas pelo município de teste: $work/municipio/requisicoes"
echo "Logs de envio e resposta do componente: $work/Log"
case "$status" in
  0) echo "Demonstração: SUCESSO" ;;
  77) echo "Demonstração: IGNORADA (fluxos indisponíveis nesta versão)" ;;
  *) echo "Demonstração: FALHOU (status $status)" ;;
esac
exit "$status"
