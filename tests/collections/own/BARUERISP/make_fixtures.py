#!/usr/bin/env python3
"""Writes the Barueri fixed-width fixtures of this folder and the registers they must give.

The remessa (batch of RPS) and the NFS-e file are laid out character by character from the
record positions of the city's layout; the expected registers are built here, apart from the
library's code, from the same positions. Run it again only when the layout changes:
    python3 make_fixtures.py
"""
import os
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))


def line(first, length, fields):
    """A line of `length` blanks with `first` at position 1 and each (start, end, value)."""
    chars = [" "] * length
    chars[0] = first
    for start, end, value in fields:
        width = end - start + 1
        assert len(value) <= width, (start, end, value)
        for i, c in enumerate(value.ljust(width)):
            chars[start - 1 + i] = c
    return "".join(chars)


def cut(text, start, end):
    return text[start - 1:end]


# ---- the remessa ----------------------------------------------------------------------------

# Detail line fields: name, start, end (the batch table of the layout).
RPS_FIELDS = [
    ("TipoRps", 2, 6), ("SerieRps", 7, 10), ("SerieNFSE", 11, 15), ("NumeroRPS", 16, 25),
    ("DataEmissaoRps", 26, 33), ("HoraEmissaoRps", 34, 39), ("SituacaoRps", 40, 40),
    ("CodigoMotivoCancelamento", 41, 42), ("NumeroNFSeCanceladaSubstituida", 43, 49),
    ("SerieNFSeCanceladaSubstituida", 50, 54), ("DataEmissaoNFSeCanceladaSubstituida", 55, 62),
    ("DescricaoCancelamento", 63, 242), ("CodigoServico", 243, 251), ("LocalPrestacaoServico", 252, 252),
    ("ServicoViasPublicas", 253, 253), ("EnderecoPrestador", 254, 328), ("NumeroPrestador", 329, 337),
    ("ComplementoPrestador", 338, 367), ("BairroPrestador", 368, 407), ("CidadePrestador", 408, 447),
    ("UFPrestador", 448, 449), ("CepPrestador", 450, 457), ("QuantidadeServico", 458, 463),
    ("ValorServico", 464, 478), ("ValorTotalRetencoes", 484, 497), ("TomadorEstrangeiro", 499, 499),
    ("PaisEstrangeiro", 500, 502), ("ServicoExportado", 503, 503), ("CpfCnpjTomador", 505, 518),
    ("RazaoSocialTomador", 519, 578), ("EnderecoTomador", 579, 653), ("NumeroTomador", 654, 662),
    ("ComplementoTomador", 663, 692), ("BairroTomador", 693, 732), ("CidadeTomador", 733, 772),
    ("UFTomador", 773, 774), ("CepTomador", 775, 782), ("EmailTomador", 783, 934), ("Fatura", 935, 940),
    ("ValorFatura", 941, 955), ("FormaPagamento", 956, 970), ("DiscriminacaoServico", 971, 1970),
]
RPS_POS = {name: (s, e) for name, s, e in RPS_FIELDS}


def rps_values(n):
    """Distinct values for RPS n; text fields carry accents and characters XML escapes."""
    v = {
        "TipoRps": "RPS", "SerieRps": "A%d" % n, "SerieNFSE": "E", "NumeroRPS": "%010d" % (100 + n),
        "DataEmissaoRps": "2026120%d" % n, "HoraEmissaoRps": "10300%d" % n, "SituacaoRps": "E",
        "CodigoMotivoCancelamento": "0%d" % n, "NumeroNFSeCanceladaSubstituida": "00000%02d" % n,
        "SerieNFSeCanceladaSubstituida": "C%d" % n, "DataEmissaoNFSeCanceladaSubstituida": "2026110%d" % n,
        "DescricaoCancelamento": "Substituição da nota %d" % n, "CodigoServico": "0%d107" % n,
        "LocalPrestacaoServico": "1", "ServicoViasPublicas": "2",
        "EnderecoPrestador": "Alameda Araguaia", "NumeroPrestador": "%d00" % n,
        "ComplementoPrestador": "Sala %d" % n, "BairroPrestador": "Alphaville",
        "CidadePrestador": "Barueri", "UFPrestador": "SP", "CepPrestador": "0645500%d" % n,
        "QuantidadeServico": "00000%d" % n, "ValorServico": "%015d" % (150000 + n),
        "ValorTotalRetencoes": "%014d" % (2500 + n), "TomadorEstrangeiro": "2",
        "PaisEstrangeiro": "", "ServicoExportado": "2", "CpfCnpjTomador": "1122233300018%d" % n,
        "RazaoSocialTomador": "Açaí & <Cia> %d" % n, "EnderecoTomador": "Rua São Bento",
        "NumeroTomador": "%d" % (10 + n), "ComplementoTomador": "Andar %d" % n,
        "BairroTomador": "Conceição", "CidadeTomador": "São Paulo", "UFTomador": "SP",
        "CepTomador": "0101000%d" % n, "EmailTomador": "fiscal%d@exemplo.com.br" % n,
        "Fatura": "F%05d" % n, "ValorFatura": "%015d" % (150000 + n), "FormaPagamento": "À vista",
        "DiscriminacaoServico": "Consultoria técnica nº %d | segunda linha" % n,
    }
    return v


def detail(values):
    return line("2", 1970, [(RPS_POS[k][0], RPS_POS[k][1], values[k]) for k in RPS_POS])


def continuation(code, value):
    return line("3", 18, [(2, 3, code), (4, 18, value)])


RPS1 = rps_values(1)
RPS2 = rps_values(2)
RPS2["PaisEstrangeiro"] = "BRA"
# Continuation lines: code at 2-3, value at 4-18; a later line with a code replaces the value.
CONT1 = [("01", "%015d" % 1101)]
CONT2 = [("02", "%015d" % 2202), ("XX", "ignorado"), ("01", "%015d" % 2101), ("01", "%015d" % 2111),
         ("VN", "%015d" % 2909)]
REMESSA = ["1BARUERI REMESSA 20261201".ljust(40),
           detail(RPS1)] + [continuation(c, v) for c, v in CONT1] + \
          [detail(RPS2)] + [continuation(c, v) for c, v in CONT2] + \
          ["9" + "00002".ljust(20)]

# ---- the NFS-e file -------------------------------------------------------------------------

N_FIELDS = [
    ("SerieNFSe", 2, 6), ("NumeroNFSe", 7, 12), ("DataEmissaoNFS", 13, 20), ("HoraEmissaoNFSe", 21, 26),
    ("CodigoAutenticidade", 27, 50), ("SerieRps", 51, 54), ("NumeroRps", 55, 64), ("Tributacao", 65, 65),
    ("ISSRetido", 66, 66), ("SituacaoNFSe", 67, 67), ("DataCancelamento", 68, 75), ("NumeroGuia", 76, 85),
    ("DataPagamento", 86, 93), ("CpfCnpjTomador", 94, 107), ("RazaoSocialTomador", 108, 207),
    ("EnderecoTomador", 208, 307), ("NumeroTomador", 308, 316), ("ComplementoTomador", 317, 336),
    ("BairroTomador", 337, 376), ("CidadeTomador", 377, 416), ("UfTomador", 417, 418),
    ("CepTomador", 419, 426), ("EmailTomador", 477, 628), ("DiscriminacaoServico", 629, 1628),
]
N_POS = {name: (s, e) for name, s, e in N_FIELDS}
N2_FIELDS = [("QuantidadeServicoNFSe", 2, 7), ("DescricaoServico", 8, 67), ("CodigoServico", 68, 76),
             ("ValorUnitarioServico", 77, 91), ("AliquotaServico", 92, 95)]


def nfse_line(values):
    return line("2", 1628, [(N_POS[k][0], N_POS[k][1], values.get(k, "")) for k in N_POS])


NOTA1 = {
    "SerieNFSe": "NF1", "NumeroNFSe": "000501", "DataEmissaoNFS": "20261205", "HoraEmissaoNFSe": "111213",
    "CodigoAutenticidade": "AUT-0001-ÇÃO", "SerieRps": RPS1["SerieRps"], "NumeroRps": RPS1["NumeroRPS"],
    "Tributacao": "T", "ISSRetido": "S", "SituacaoNFSe": "C", "DataCancelamento": "20261210",
    "NumeroGuia": "G000000001", "DataPagamento": "20261215", "CpfCnpjTomador": "99888777000166",
    "RazaoSocialTomador": "Tomador da Nota Ltda", "EnderecoTomador": "Av. Paulista",
    "NumeroTomador": "1000", "ComplementoTomador": "Conj. 5", "BairroTomador": "Bela Vista",
    "CidadeTomador": "São Paulo", "UfTomador": "SP", "CepTomador": "01310100",
    "EmailTomador": "nota@tomador.com.br", "DiscriminacaoServico": "Serviço conforme nota – item único",
}
ITEM1 = {"QuantidadeServicoNFSe": "000003", "DescricaoServico": "Horas de consultoria",
         "CodigoServico": "010701234", "ValorUnitarioServico": "%015d" % 50000, "AliquotaServico": "0200"}
# Retention lines of the NFS-e file: code at 2-3, value at 15-18.
RET1 = [("01", "0011"), ("03", "0033")]
# The second NFS-e: blank taker fields and situation, so the remessa's values serve.
NOTA2 = {
    "SerieNFSe": "NF1", "NumeroNFSe": "000502", "DataEmissaoNFS": "20261206", "HoraEmissaoNFSe": "121314",
    "CodigoAutenticidade": "AUT-0002", "SerieRps": RPS2["SerieRps"], "NumeroRps": RPS2["NumeroRPS"],
    "Tributacao": "T", "ISSRetido": "N",
}


def retention(code, value):
    return line("4", 18, [(2, 3, code), (15, 18, value)])


NFSE = ["1BARUERI NFSE 20261206".ljust(30), nfse_line(NOTA1),
        line("3", 95, [(s, e, ITEM1[k]) for k, s, e in N2_FIELDS])] + \
       [retention(c, v) for c, v in RET1] + [nfse_line(NOTA2), "9" + "00002".ljust(20)]

# ---- the registers the texts must give ------------------------------------------------------


def el(name, value):
    return "<%s/>" % name if value == "" else "<%s>%s</%s>" % (name, escape(value), name)


def retentions(lines, value_start):
    out = {}
    for ln in lines:
        code = cut(ln, 2, 3)
        if code in ("01", "02", "03", "04", "VN"):
            out[code] = cut(ln, value_start, 18)
    return out


def rps_record(r, cont):
    ret = retentions(cont, 4)
    f = lambda k: el(k, cut(r, *RPS_POS[k]))
    return ("<RemessaRPS><DadosRps>" +
            "".join(f(k) for k in ["TipoRps", "SerieRps", "SerieNFSE", "NumeroRPS", "DataEmissaoRps",
                                   "HoraEmissaoRps", "SituacaoRps"]) +
            "<CancelamentoSubstituido>" +
            "".join(f(k) for k in ["CodigoMotivoCancelamento", "NumeroNFSeCanceladaSubstituida",
                                   "SerieNFSeCanceladaSubstituida", "DataEmissaoNFSeCanceladaSubstituida",
                                   "DescricaoCancelamento"]) +
            "</CancelamentoSubstituido><Servico><Valores>" +
            f("CodigoServico") + f("QuantidadeServico") + f("ValorServico") +
            el("ValorIRRF", ret.get("01", "")) + el("ValorPis", ret.get("02", "")) +
            el("ValoCofins", ret.get("03", "")) + el("ValorCsll", ret.get("04", "")) +
            el("ValorVN", ret.get("VN", "")) + f("ValorTotalRetencoes") + el("ValorRetencao", "") +
            f("ServicoExportado") + f("Fatura") + f("ValorFatura") + f("FormaPagamento") +
            "</Valores>" + f("LocalPrestacaoServico") + f("ServicoViasPublicas") + f("DiscriminacaoServico") +
            "</Servico><DadosPrestador>" +
            "".join(f(k) for k in ["EnderecoPrestador", "NumeroPrestador", "ComplementoPrestador",
                                   "BairroPrestador", "CidadePrestador", "UFPrestador", "CepPrestador"]) +
            "</DadosPrestador><DadosTomador>" +
            "".join(f(k) for k in ["CpfCnpjTomador", "RazaoSocialTomador", "EnderecoTomador", "NumeroTomador",
                                   "ComplementoTomador", "BairroTomador", "CidadeTomador", "UFTomador",
                                   "CepTomador", "EmailTomador", "TomadorEstrangeiro", "PaisEstrangeiro"]) +
            "</DadosTomador></DadosRps></RemessaRPS>")


def nfse_record(group, r, cont):
    n = group[0]
    n2 = group[1] if len(group) > 1 else None
    ret = retentions(group[2:], 15)
    ret.update(retentions(cont, 4))
    N = lambda k: cut(n, *N_POS[k])
    R = lambda k: cut(r, *RPS_POS[k])

    def either(name, nkey, rkey):
        v = N(nkey)
        return el(name, v if v.strip() else R(rkey))

    if n2 is not None:
        item = "".join(el(k, cut(n2, s, e)) for k, s, e in N2_FIELDS)
    else:
        item = (el("QuantidadeServicoNFSe", R("QuantidadeServico")) + el("DescricaoServico", "") +
                el("CodigoServico", R("CodigoServico")) + el("ValorUnitarioServico", R("ValorServico")) +
                el("AliquotaServico", ""))
    return ("<Nota><DadosNfse>" +
            el("NumeroNFSe", N("NumeroNFSe")) + el("SerieNFSe", N("SerieNFSe")) +
            el("DataEmissaoNFS", N("DataEmissaoNFS")) + el("HoraEmissaoNFSe", N("HoraEmissaoNFSe")) +
            el("CodigoAutenticidade", N("CodigoAutenticidade")) + el("Tributacao", N("Tributacao")) +
            either("SituacaoNFSe", "SituacaoNFSe", "SituacaoRps") +
            either("DataCancelamento", "DataCancelamento", "DataEmissaoNFSeCanceladaSubstituida") +
            el("NumeroGuia", N("NumeroGuia")) + el("DataPagamento", N("DataPagamento")) +
            "<IdentificacaoRps>" + either("NumeroRps", "NumeroRps", "NumeroRPS") +
            either("SerieRps", "SerieRps", "SerieRps") + "</IdentificacaoRps>" +
            "<Servico><Valores>" + el("ISSRetido", N("ISSRetido")) +
            el("ValorIRRF", ret.get("01", "")) + el("ValorPis", ret.get("02", "")) +
            el("ValorCofins", ret.get("03", "")) + el("ValorCsll", ret.get("04", "")) +
            el("ValorVN", ret.get("VN", "")) + "</Valores>" +
            either("DiscriminacaoServico", "DiscriminacaoServico", "DiscriminacaoServico") + item +
            "</Servico><DadosTomador>" +
            "".join(either(k, k, k if k != "UfTomador" else "UFTomador")
                    for k in ["CpfCnpjTomador", "RazaoSocialTomador", "EnderecoTomador", "NumeroTomador",
                              "ComplementoTomador", "BairroTomador", "CidadeTomador", "UfTomador",
                              "CepTomador", "EmailTomador"]) +
            "</DadosTomador></DadosNfse><DadosRps><CancelamentoSubstituido>" +
            "".join(el(k, R(k)) for k in ["CodigoMotivoCancelamento", "NumeroNFSeCanceladaSubstituida",
                                          "SerieNFSeCanceladaSubstituida", "DataEmissaoNFSeCanceladaSubstituida",
                                          "DescricaoCancelamento"]) +
            "</CancelamentoSubstituido><Servico><Valores>" +
            "".join(el(k, R(k)) for k in ["QuantidadeServico", "ValorServico", "ServicoExportado",
                                          "ValorTotalRetencoes", "FormaPagamento"]) +
            el("ValorRetencao", "") + el("CodigoOutrosValores", "") + "</Valores>" +
            el("LocalPrestacaoServico", R("LocalPrestacaoServico")) +
            el("ServicoViasPublicas", R("ServicoViasPublicas")) + "</Servico><DadosPrestador>" +
            "".join(el(k, R(k)) for k in ["EnderecoPrestador", "NumeroPrestador", "ComplementoPrestador",
                                          "BairroPrestador", "CidadePrestador", "UFPrestador", "CepPrestador"]) +
            "</DadosPrestador><DadosTomador>" + el("TomadorEstrangeiro", R("TomadorEstrangeiro")) +
            el("PaisEstrangeiro", R("PaisEstrangeiro")) + "</DadosTomador></DadosRps></Nota>")


def blocks(lines):
    out = []
    for i in range(1, len(lines)):
        if lines[i][0] == "2":
            j = i + 1
            while j < len(lines) and lines[j][0] not in "29":
                j += 1
            out.append((lines[i], lines[i + 1:j]))
    return out


def find_block(lines, serie, numero):
    for r, cont in blocks(lines):
        if cut(r, 7, 10) == serie and cut(r, 16, 25) == numero:
            return r, cont
    raise KeyError(numero)


def groups(lines):
    out, g = [], []
    for i in range(1, len(lines)):
        if lines[i][0] == "9":
            break
        g.append(lines[i])
        if i + 1 == len(lines) or lines[i + 1][0] in "29":
            out.append(g)
            g = []
    return out


def write(name, text, encoding):
    with open(os.path.join(HERE, name), "w", encoding=encoding, newline="") as f:
        f.write(text)


def main():
    # The remessa in Windows-1252 with CR LF line ends, the NFS-e file in UTF-8 with LF.
    write("remessa.txt", "\r\n".join(REMESSA) + "\r\n", "cp1252")
    write("nfse.txt", "\n".join(NFSE) + "\n", "utf-8")
    rps = "".join("<Registro><Rps>%s</Rps></Registro>" % rps_record(r, c) for r, c in blocks(REMESSA))
    write("registro_rps.xml", "<Impressao>%s</Impressao>\n" % rps, "utf-8")
    notas = ""
    for g in groups(NFSE):
        r, cont = find_block(REMESSA, cut(g[0], 51, 54), cut(g[0], 55, 64))
        notas += "<Registro><Nfse>%s</Nfse></Registro>" % nfse_record(g, r, cont)
    write("registro_nfse.xml", "<Impressao>%s</Impressao>\n" % notas, "utf-8")


if __name__ == "__main__":
    main()
