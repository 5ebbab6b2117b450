#!/usr/bin/env python3
"""Writes the shipped city settings and servers files from public per-city data.

Run by hand from anywhere; the output is committed:

    python3 tools/cities/gen_cities.py

Inputs (all in the source tree):
  tools/cities/cities-providers.csv  IBGE code -> the source's provider name ("padrao") and per-city file
  tools/cities/endpoints.csv         the addresses read from the per-city files ("*": every service)
  data/municipios/municipios.csv     names and states, to name each section like the embedded table
  src/framework/kvoCollectionRegistry.cpp  which collection names the factory builds today

Outputs: data/nfseLocais.ini, data/nfseServidoresHom.ini, data/nfseServidoresProd.ini.
A municipality is written only when its provider maps to a collection the registry builds and
both environments have an address; the summary printed at the end counts what was left out.
"""

import csv
import re
import sys
import unicodedata
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
SOURCE = "Unimake/DFe (MIT, Copyright Unimake Software)"
SOURCE_PATH = "source/.NET Standard/Unimake.Business.DFe/Servicos/Config/"
PROVIDERS_COMMIT = "975c39ca94bb7326c0ae3eede5bb14b4976b5c70"
ABRASF_SOAP_URI = "http://nfse.abrasf.org.br"

# The source's provider name -> our collection name. Only rows whose provider publishes the
# service shape one of our collections speaks; every row says why it is here.
PROVIDER_COLLECTIONS = {
    # The provider's collection: the ABRASF 2.x model service (operations <Op>Request with
    # nfseCabecMsg and nfseDadosMsg, namespace and actions http://nfse.abrasf.org.br/<Op>, SOAP
    # 1.1) of the published WebISS description, which the local test municipality checks; the
    # query by number is its ConsultarNfsePorFaixa. The provider's layout is 2.02 while the
    # collection writes 2.04 documents.
    "WEBISS": "WebIss20",
    # Built in the same session (switched on when the registry builds it): the ABRASF 2.01
    # model service (nfse:<Op>Request, namespace http://nfse.abrasf.org.br, cabecalho 2.01).
    "SONNER": "Abrasf21",
    # Built in the same session; the source lists no municipality under these names at the
    # recorded commit, so no city follows from them yet.
    "SH3": "SH3",
    "DESENVOLVE": "Desenvolve",
    # The source's row 1001058 is the national environment itself, not a municipality.
    "NACIONAL": "Nacional",
}

# Providers of the source whose services were looked at and that map onto no built
# collection (printed in the summary, so that a new collection can take them over).
LEFT_OUT = {
    "ISSNET": "2.04 operations posted as <nfse:Op> without the Request element (ISSNETONLINE20)",
    "EL": "operations wrapped twice, <nfse:Op><nfse:OpRequest> (EL20)",
    "GISSONLINE": "request elements and cabecalho in the provider's own namespaces (GissOnline)",
    "TRIBUTUS": "no SOAP actions, prefix bound to the layout namespace, token in the address",
    "FUTURIZE": "actions end in ?wsdl",
    "INTERSOL": "ABRASF 1.00 layout with the provider's own envelope (INTERSOL)",
}

# The service names of the per-city files -> the key of the servers file that our commands
# read (GetEnviarAddress: the operation kind's key, or the command's own service name).
SERVICE_KEYS = {
    "RecepcionarLoteRps": "NFSeRecepcionarLoteRps",
    "ConsultarSituacaoLoteRps": "NFSeConsultarSituacaoLoteRps",
    "ConsultarLoteRps": "NFSeConsultarLoteRps",
    "ConsultarNfsePorRps": "NFSeConsultarNfsePorRps",
    "ConsultarNfseServicoPrestado": "NFSeConsultarNfse",
    "ConsultarNfse": "NFSeConsultarNfse",
    "CancelarNfse": "NFSeCancelarNfse",
    "GerarNfse": "GerarNfse",
    "RecepcionarLoteRpsSincrono": "RecepcionarLoteRpsSincrono",
    "ConsultarNfseServicoTomado": "ConsultarNFSe",
}

# The city keys each collection's commands read, at the values the published service takes
# (the engine's defaults where the service says nothing else). ABRASF 2.x: the actions are the
# published operation names; the services-provided query posts ConsultarNfseServicoPrestado.
COLLECTION_KEYS = {
    "ABRASF22": [
        ("FluxoEnviar", "GerarXmlAssincrono,Assinar,EnviarAssincrono"),
        ("FluxoConsultar", "ConsultarLote,ConsultarNFSePorRps,ConsultarNFSe"),
        ("FluxoCancelar", "ConsultarLote"),
        ("IdTag", "Id"),
        ("GerarAssinaturaRps", "1"),
        ("GerarAssinaturaXml", "1"),
        ("SoapActionRecepcionarLoteRps", "RecepcionarLoteRps"),
        ("SoapActionConsultarLoteRps", "ConsultarLoteRps"),
        ("SoapActionConsultarNfsePorRps", "ConsultarNfsePorRps"),
        ("SoapActionConsultarNfse", "ConsultarNfseServicoPrestado"),
        ("SoapActionCancelarNfse", "CancelarNfse"),
    ],
}
COLLECTION_KEYS["Abrasf21"] = COLLECTION_KEYS["ABRASF22"]
# Without SoapActionConsultarNfse: WebIss20's query by number posts ConsultarNfsePorFaixa.
COLLECTION_KEYS["WebIss20"] = [k for k in COLLECTION_KEYS["ABRASF22"] if k[0] != "SoapActionConsultarNfse"]
SOAP_URI = {"ABRASF22": ABRASF_SOAP_URI, "Abrasf21": ABRASF_SOAP_URI, "WebIss20": ABRASF_SOAP_URI}


def built_collections():
    text = (ROOT / "src/framework/kvoCollectionRegistry.cpp").read_text(encoding="utf-8")
    return set(re.findall(r'\{"([^"]+)",\s*&(?:\w+::)*Register', text))


def municipalities():
    with open(ROOT / "data/municipios/municipios.csv", encoding="utf-8-sig") as f:
        rows = {r["codigo_ibge"]: r for r in csv.DictReader(f)}
    with open(ROOT / "data/municipios/estados.csv", encoding="utf-8-sig") as f:
        states = {r["codigo_uf"]: r["uf"] for r in csv.DictReader(f)}
    return rows, states


def section_name(name, uf):
    """NomeCidade+UF without accents or blanks, each word capitalised: "SantoAntonioDeJesusBA"."""
    plain = unicodedata.normalize("NFKD", name).encode("ascii", "ignore").decode()
    words = re.split(r"[^A-Za-z0-9]+", plain)
    return "".join(w[:1].upper() + w[1:] for w in words if w) + uf


def read_csv(path):
    with open(path, encoding="utf-8-sig") as f:
        return list(csv.DictReader(f))


def main():
    built = built_collections()
    towns, states = municipalities()
    addresses = {}
    for row in read_csv(HERE / "endpoints.csv"):
        addresses.setdefault(row["ibge"], []).append(row)

    cities, left = [], {}
    for row in read_csv(HERE / "cities-providers.csv"):
        ibge, padrao = row["ibge"], row["padrao"]
        collection = PROVIDER_COLLECTIONS.get(padrao)
        reason = None
        if ibge not in towns:
            reason = "not a municipality (provider-wide entry)"
        elif collection is None:
            reason = LEFT_OUT.get(padrao, "no built collection")
        elif collection not in built:
            reason = f"collection {collection} not built"
        elif collection not in COLLECTION_KEYS:
            reason = f"no city keys for {collection} in this generator yet"
        elif ibge not in addresses:
            reason = "per-city file not read"
        else:
            every = [a for a in addresses[ibge] if a["service"] == "*"]
            if len(every) != 1 or not every[0]["hom_url"] or not every[0]["prod_url"]:
                reason = "no address for both environments"
        if reason:
            left.setdefault((padrao, reason), []).append(ibge)
            continue
        town = towns[ibge]
        cities.append((section_name(town["nome"], states[town["codigo_uf"]]), ibge, town, padrao,
                       collection, addresses[ibge]))
    cities.sort(key=lambda c: c[0].lower())
    names = [c[0] for c in cities]
    if len(set(n.lower() for n in names)) != len(names):
        sys.exit("two municipalities give the same section name")

    write_locais(cities)
    for env, column in (("Hom", "hom_url"), ("Prod", "prod_url")):
        write_servers(cities, env, column)

    counts = {}
    for c in cities:
        counts[c[4]] = counts.get(c[4], 0) + 1
    print("written:", ", ".join(f"{k} {v}" for k, v in sorted(counts.items())), f"(total {len(cities)})")
    for (padrao, reason), codes in sorted(left.items()):
        print(f"left out: {padrao:24} {len(codes):3}  {reason}")


def header(what):
    return [
        f"; {what}",
        f"; Generated by tools/cities/gen_cities.py from {SOURCE},",
        f"; {SOURCE_PATH}Config.xml (commit {PROVIDERS_COMMIT}) and the",
        "; per-city files named on each section (commits in tools/cities/endpoints.csv).",
        "; Do not edit: a host adds or corrects a city in the file of the same name with",
        '; "custom." in place of each "." (nfseLocaiscustom.ini, nfseServidoresHomcustom.ini …).',
    ]


def write_locais(cities):
    lines = header("The cities file: the municipalities whose provider a built collection speaks.")
    lines += ["[LOCAIS]"] + [f"{name}={ibge}" for name, ibge, *_ in cities]
    for name, ibge, town, padrao, collection, rows in cities:
        lines += ["", f"; {town['nome']}: {padrao}, {rows[0]['config_file']}", f"[{name}]",
                  f"CollectionName={collection}"]
        lines += [f"{k}={v}" for k, v in COLLECTION_KEYS[collection]]
    (ROOT / "data/nfseLocais.ini").write_text("\n".join(lines) + "\n", encoding="utf-8")


def write_servers(cities, env, column):
    what = "Homologation" if env == "Hom" else "Production"
    lines = header(f"{what} addresses of the municipalities of nfseLocais.ini.")
    for name, ibge, town, padrao, collection, rows in cities:
        every = next(r for r in rows if r["service"] == "*")
        lines += ["", f"[{name}]", f"NFSe={every[column]}"]
        for r in rows:
            if r["service"] != "*" and r[column] and r[column] != every[column]:
                lines.append(f"{SERVICE_KEYS[r['service']]}={r[column]}")
        lines.append(f"SoapURI={SOAP_URI[collection]}")
    (ROOT / f"data/nfseServidores{env}.ini").write_text("\n".join(lines) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
