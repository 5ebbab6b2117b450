// The send operation of the API object: the city's FluxoEnviar over an RQ4 batch (generate,
// sign, send asynchronously or synchronously, or build an upload file), the converter set-up
// every operation shares and the list of the RPS being sent.
#include <string>
#include <vector>

#include "api/kvoNFSe.h"
#include "converter/kvoConverterX.h"
#include "foundation/kvoNFSeUtils.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Runs the comma-separated steps of the city's FluxoEnviar in the order the settings give them,
// passing one local XML string from generation to signing to sending. Before the first step,
// MontarLoteEnvioRps converts the batch to list its RPS and keeps that XML in a member, which
// ConverterEnvio then hands to the generation step. Answers to a send are read into RetornoWS,
// while an upload file is returned as the method's result. Once a batch has gone out, an
// unreadable answer becomes a record instead of an error. ConfigurarConverterX has to run before a
// conversion, since it gives the converter its city, schemas and delimiters.
constexpr const char* kDelimitadorRps = "§";

std::string Aspas(const std::string& aTexto) { return "\"" + aTexto + "\""; }

// At most this many characters of an input or an answer go into a line of the application log:
// the texts hold taxpayer data and may be of any size; the request and answer logs hold them
// whole.
constexpr size_t kTrechoMaximo = 300;

// aTexto quoted, cut to kTrechoMaximo characters with its full length said when longer.
std::string Trecho(const std::string& aTexto) {
    // Lengths are counted in code points, so an accented letter counts once. A text of exactly 300
    // characters is logged whole; one of 450 becomes its first 300 followed by "(trecho de 450
    // caracteres)".
    const size_t tamanho = rtl::CodePointLength(aTexto);
    if (tamanho <= kTrechoMaximo) return Aspas(aTexto);
    return Aspas(rtl::LeftStr(aTexto, kTrechoMaximo)) + " (trecho de " +
           std::to_string(tamanho) + " caracteres)";
}

// The value of the first "aNome=value" line of aTexto (names without regard to case), trimmed.
// The lines are looked at in place: the text may hold thousands of RPS, and only one line is
// wanted. A value that is not valid UTF-8 comes back as SplitText gives it.
std::string CampoDoTexto(const std::string& aTexto, const std::string& aNome) {
    const std::string_view texto(aTexto);
    size_t inicio = 0;
    while (inicio < texto.size()) {
        // Either character ends a line, so a \r\n pair yields an extra empty line; it holds no '='
        // and is passed over.
        size_t fim = inicio;
        while (fim < texto.size() && texto[fim] != '\r' && texto[fim] != '\n') ++fim;
        const std::string_view linha = texto.substr(inicio, fim - inicio);
        const size_t igual = linha.find('=');
        // The position of '=' must equal the name's length, which rules out longer names before
        // any text is compared: for NumeroRps it must be 9, while NumeroRpsSubstituido has it at
        // 20. A blank before the name or before the '=' also prevents a match.
        if (igual == aNome.size() && rtl::SameText(linha.substr(0, igual), aNome)) {
            // Only the first '=' splits the line, so the value may hold others. The first matching
            // line ends the search even when its value is blank; the caller cannot tell that from
            // a missing name.
            const std::vector<std::string> valor = SplitText(linha.substr(igual + 1), "\r\n");
            return valor.empty() ? std::string() : rtl::Trim(valor.front());
        }
        inicio = fim + 1;
    }
    return {};
}

// Desconhecido covers names outside the table in PassoEnvio; Enviar passes over such a step
// without an error.
enum class TPassoEnvio {
    GerarXmlAssincrono,
    GerarXmlSincrono,
    Assinar,
    EnviarAssincrono,
    EnviarSincrono,
    Remessa,
    RemessaRetornoEnvio,
    Desconhecido
};

// The whole name must match once upper-cased, and blanks are not trimmed here. A new step needs an
// enum value, an entry in this table and a case in Enviar.
TPassoEnvio PassoEnvio(const std::string& aNome) {
    static constexpr std::pair<const char*, TPassoEnvio> kPassos[] = {
        {"GERARXMLASSINCRONO", TPassoEnvio::GerarXmlAssincrono},
        {"GERARXMLSINCRONO", TPassoEnvio::GerarXmlSincrono},
        {"ASSINAR", TPassoEnvio::Assinar},
        {"ENVIARASSINCRONO", TPassoEnvio::EnviarAssincrono},
        {"ENVIARSINCRONO", TPassoEnvio::EnviarSincrono},
        {"REMESSA", TPassoEnvio::Remessa},
        {"REMESSARETORNOENVIO", TPassoEnvio::RemessaRetornoEnvio},
    };
    const std::string nome = rtl::UpperCase(aNome);
    for (const auto& [texto, passo] : kPassos)
        if (nome == texto) return passo;
    return TPassoEnvio::Desconhecido;
}

}  // namespace

// Created at the first call and then kept, so what ConfigurarConverterX sets still holds for the
// conversions that follow.
TkvoMutaris& TkvoNFSe::GetConverterX() {
    if (!FConverterX) FConverterX = std::make_unique<TkvoMutaris>();
    return *FConverterX;
}

std::string TkvoNFSe::LerConfiguracaoCidade(std::string_view aChave, std::string_view aPadrao) {
    return ReadCityIniValue(FComponenteNFSe->Cidade(), FComponenteNFSe->ArquivoLocais(), aChave,
                            aPadrao, FComponenteNFSe->Ambiente());
}

// Hands the engine's current settings to the converter, so it must run again after the city, the
// environment or the delimiters change. aCidade counts only while the engine has no city of its
// own.
void TkvoNFSe::ConfigurarConverterX(const std::string& aCidade,
                                    const std::string& aParametrosAuxiliares) {
    TkvoNFSeBase& motor = *FComponenteNFSe;
    const std::string esquemas = motor.DiretorioEsquemas();
    // Scripts is a sibling of the schema folder: "/dados/Esquemas/" loses its last slash, is cut
    // to "/dados/", then "/dados", and ends as "/dados/Scripts". Without the first removal,
    // ExtractFilePath would return the schema folder itself.
    const std::string scripts =
        rtl::ExcludeTrailingPathDelimiter(rtl::ExtractFilePath(
            rtl::ExcludeTrailingPathDelimiter(rtl::FixSlash(esquemas)))) + "/Scripts";
    LogAplicacao("Configurando ConverterX com o diretório de scripts: " + Aspas(scripts) +
                 " Para a cidade: " + Aspas(motor.Cidade()));
    TkvoMutaris& conversor = GetConverterX();
    conversor.SetCidade(motor.Cidade().empty() ? aCidade : motor.Cidade());
    conversor.SetAmbiente(motor.Ambiente() == akHomologacao ? 2 : 1);
    conversor.SetDiretorioEsquemas(esquemas);
    conversor.SetArquivoLocais(motor.ArquivoLocais());
    // A ';' is swapped for "¢" on its way to the converter; other delimiters pass unchanged.
    conversor.SetDelimitadorDoCampo(rtl::SameText(DelimitadorDoCampoCSV(), ";")
                                        ? std::string("¢")
                                        : DelimitadorDoCampoCSV());
    conversor.SetDelimitadorDaLinha(DelimitadorDaLinhaCSV());
    conversor.SetDiretorioScripts(scripts);
    conversor.SetParametrosAuxiliares(aParametrosAuxiliares);
}

// The extra parameters can override the mode written in the settings. With "Envio=Sincrono",
// "GerarXmlAssincrono,Assinar,EnviarAssincrono" becomes "GerarXmlSincrono,Assinar,EnviarSincrono";
// steps without a mode, such as Assinar, stay as they are.
std::string TkvoNFSe::ObterFluxoEnviar() {
    std::string fluxo = LerConfiguracaoCidade("FluxoEnviar");
    const std::string extras = FComponenteNFSe->ParametrosExtras();
    const auto troca = [&fluxo](const char* aDe, const char* aPara) {
        fluxo = rtl::StringReplace(fluxo, aDe, aPara, rtl::rfReplaceAll | rtl::rfIgnoreCase);
    };
    // "Envio=Assincrono" does not contain "Envio=Sincrono", so the substring tests cannot be
    // mistaken for each other. If the extras hold both, synchronous wins.
    if (rtl::ContainsText(extras, "Envio=Sincrono")) {
        troca("GerarXmlAssincrono", "GerarXmlSincrono");
        troca("EnviarAssincrono", "EnviarSincrono");
    } else if (rtl::ContainsText(extras, "Envio=Assincrono")) {
        troca("GerarXmlSincrono", "GerarXmlAssincrono");
        troca("EnviarSincrono", "EnviarAssincrono");
    }
    return fluxo;
}

// Rejects only a text that declares itself rq4 without the Orfeno mark. A text with no
// "formato=rq4" passes, which lets RemessaRetornoEnvio receive a portal's return through the same
// parameter.
bool TkvoNFSe::ValidarFormatoRQ4(const std::string& aTexto) {
    if (rtl::ContainsText(aTexto, "formato=rq4") && !rtl::ContainsText(aTexto, "padrao=Orfeno"))
        throw rtl::Exception(
            "Erro ao Converter o Rq4 para Xml. O Rq4 informado não está no formato Orfeno "
            "(padrão único) ou está vazio.");
    return true;
}

// Pairs each RPS number of the text with its fragment of the converted XML. Splitting at
// INCLUIRRPS leaves the header in partes[0] and the n-th RPS in partes[n]. Without "formato=rq4"
// the list stays empty and nothing is kept for ConverterEnvio.
void TkvoNFSe::MontarLoteEnvioRps(const std::string& aTexto, const std::string& aFluxo) {
    LoteEnvioRps.Clear();
    if (!rtl::ContainsText(aTexto, "formato=rq4")) return;
    const std::vector<std::string> partes = rtl::SplitString(
        rtl::StringReplace(aTexto, "INCLUIRRPS", kDelimitadorRps,
                           rtl::rfReplaceAll | rtl::rfIgnoreCase),
        kDelimitadorRps);
    // GERARXMLASSINCRONO does not contain GERARXMLSINCRONO, so only the synchronous step matches.
    // The choice must agree with the one the generation step makes, or the batch is converted a
    // second time.
    const bool sincrono = rtl::ContainsStr(rtl::UpperCase(aFluxo), "GERARXMLSINCRONO") ||
                          rtl::ContainsText(FComponenteNFSe->ParametrosExtras(), "Envio=Sincrono");
    // Converted once, without the delimiter: the generation step reuses this batch, and the
    // delimited copy is made from it.
    FParametrosConvertidos = MontarParametrosConversao(sincrono);
    FXmlConvertido = GetConverterX().ConverterEnvioNFSe(aTexto, FParametrosConvertidos);
    const std::string xml = TkvoConverterX::DelimitarRps(FXmlConvertido, kDelimitadorRps);
    // A national text holds one DPS and no RPS command: the whole XML is that DPS.
    const std::string numeroDps = CampoDoTexto(aTexto, "NumeroDPS");
    if (partes.size() == 1 && !numeroDps.empty() && !rtl::Trim(xml).empty()) {
        LoteEnvioRps.Add(std::make_unique<TListRps>(TListRps{numeroDps, xml}));
        return;
    }
    // The XML may split into more pieces than the text has parts; the extra ones get an empty
    // number instead of an index out of range.
    const auto numeroDaParte = [&partes](size_t i) {
        return i < partes.size() ? CampoDoTexto(partes[i], "NumeroRps") : std::string();
    };
    const std::vector<std::string> pedacos = rtl::SplitString(xml, kDelimitadorRps);
    // The first and last pieces lie outside the delimiters and are dropped: of five pieces, 1, 2
    // and 3 are listed. Writing i + 1 < size() also avoids the unsigned wrap that size() - 1 would
    // give on an empty vector.
    for (size_t i = 1; i + 1 < pedacos.size(); ++i)
        LoteEnvioRps.Add(std::make_unique<TListRps>(TListRps{numeroDaParte(i), pedacos[i]}));
    // When the delimiters yielded no fragment, each RPS of the text is still listed, with the
    // whole XML as its content.
    if (LoteEnvioRps.Count() == 0 && !rtl::Trim(xml).empty())
        for (size_t i = 1; i < partes.size(); ++i)
            LoteEnvioRps.Add(std::make_unique<TListRps>(TListRps{numeroDaParte(i), xml}));
}

// The kept XML is given out once, and only for identical parameters: it is moved away and the
// parameters are cleared, so a later call converts again. A batch kept with synchronous parameters
// does not serve a Remessa step, which asks for the asynchronous ones.
std::string TkvoNFSe::ConverterEnvio(const std::string& aParametros) {
    if (!FParametrosConvertidos.empty() && FParametrosConvertidos == aParametros) {
        FParametrosConvertidos.clear();
        return std::move(FXmlConvertido);
    }
    return GetConverterX().ConverterEnvioNFSe(FTextoRQ4, aParametros);
}

std::string TkvoNFSe::ObterCampoRQ4(const std::string& aNome) const {
    return CampoDoTexto(FTextoRQ4, aNome);
}

// The first returned record has priority; the text being sent answers when there is no record or
// its number is blank.
std::string TkvoNFSe::ObterNumeroRps() const {
    const std::string numero = RetornoWS.Count() > 0 ? RetornoWS.Items(0).NumeroRps : "";
    return rtl::Trim(numero).empty() ? ObterCampoRQ4("NumeroRps") : numero;
}

std::string TkvoNFSe::ObterSerieRps() const {
    const std::string serie = RetornoWS.Count() > 0 ? RetornoWS.Items(0).SerieRps : "";
    return rtl::Trim(serie).empty() ? ObterCampoRQ4("SerieRps") : serie;
}

std::string TkvoNFSe::ObterTipoRps() const { return rtl::Trim(ObterCampoRQ4("TipoRps")); }

// Must be called only after the send has succeeded. An error thrown from here would look like a
// failed send and invite a second one, so each std::exception from aLeitura ends as a single
// EMPROCESSAMENTO record that tells the user to query first.
void TkvoNFSe::LerRetornoDoLoteEnviado(const std::function<void()>& aLeitura) {
    try {
        aLeitura();
    } catch (const std::exception& e) {
        const std::string resposta = FComponenteNFSe->LogXmlResposta();
        std::string protocolo;
        try {
            TryGetXPathValue(resposta, R"(//*[local-name()="Protocolo"])", protocolo);
        } catch (const std::exception&) {
            // An answer that is no XML holds no protocol we could read.
        }
        // A protocol of "0" is treated as none, so the record does not offer it for a query.
        if (rtl::Trim(protocolo) == "0") protocolo.clear();
        LogAplicacao("O lote foi enviado e o servidor respondeu, mas o retorno não pôde ser lido: " +
                     std::string(e.what()));
        // The failed reading may have left partial records, so the list is emptied before the
        // substitute goes in, and the CSV is cleared because it no longer matches.
        RetornoWS.Clear();
        auto registro = std::make_unique<TconverterX>();
        registro->Status = "EMPROCESSAMENTO";
        registro->Motivo =
            "O lote foi enviado, mas o retorno do servidor não pôde ser lido (" +
            std::string(e.what()) +
            "). Consulte o lote ou o RPS antes de enviar novamente; a resposta está em " +
            Aspas(FComponenteNFSe->UltimoLogResposta());
        registro->Protocolo = rtl::Trim(protocolo);
        RetornoWS.Add(std::move(registro));
        FCSV.clear();
        try {
            FJSON = GerarJsonRetorno(true);
        } catch (const std::exception&) {
            FJSON.clear();
        }
    }
}

std::string TkvoNFSe::Enviar(const std::string& aRq4) {
    TkvoNFSeBase& motor = *FComponenteNFSe;
    std::string passo, xml, resultado;
    // The flag lives as long as this operation: the next one writes its log strictly again.
    struct TFimEnvio {
        // Its destructor runs on every way out of Enviar, exceptions included, so neither the
        // flags nor a large kept XML survive into the next operation.
        TkvoNFSe& FNFSe;
        ~TFimEnvio() {
            FNFSe.FLoteEnviado = false;
            FNFSe.FConfigRecemLida = false;
            FNFSe.FXmlConvertido.clear();
            FNFSe.FXmlConvertido.shrink_to_fit();
            FNFSe.FParametrosConvertidos.clear();
        }
    } fimEnvio{*this};
    FLoteEnviado = false;
    return ExecutarOperacao(
        "Enviar", {.LayoutAlternativo = true, .Prologo = true},
        [&]() -> std::string {
            // The operation's prologue has just read the city settings; until the first
            // command only the conversion runs, which changes none of them.
            FConfigRecemLida = true;
            ConfigurarConverterX("", "");
            const std::string fluxo = ObterFluxoEnviar();
            if (rtl::Trim(fluxo).empty())
                throw rtl::Exception(
                    "Fluxo de envia não foi definido no nfseLocais.ini, entre em contato com o "
                    "suporte técnico.");
            const std::vector<std::string> passos = rtl::SplitString(fluxo, ",");
            LogAplicacao("Carregando arquivo Rq4.");
            // Kept in a member because ConverterEnvio and ObterCampoRQ4 read it later; it must be
            // set before MontarLoteEnvioRps and the steps.
            FTextoRQ4 = CarregarRQ4(aRq4);
            const std::string& texto = FTextoRQ4;
            ValidarFormatoRQ4(texto);
            MontarLoteEnvioRps(texto, fluxo);
            LogAplicacao("Obtido o FluxoEnviar= " + Aspas(fluxo) + " da cidade " +
                         Aspas(motor.Cidade()));
            const auto extrasLog = [this] { return Aspas(ExtrasParaLog()); };
            for (const std::string& nome : passos) {
                passo = nome;
                switch (PassoEnvio(nome)) {
                    case TPassoEnvio::GerarXmlAssincrono:
                        LogAplicacao("Gerando Xml modo Assíncrono com o parâmetro extra: " +
                                     extrasLog());
                        xml = ConverterEnvio(MontarParametrosConversao(false));
                        break;
                    case TPassoEnvio::GerarXmlSincrono:
                        LogAplicacao("Gerando Xml modo Síncrono com o parâmetro extra: " +
                                     extrasLog());
                        xml = ConverterEnvio(MontarParametrosConversao(true));
                        break;
                    case TPassoEnvio::Assinar:
                        LogAplicacao("Assinando o Xml com o parâmetro extra: " + extrasLog());
                        xml = AssinarXMLViaProxy(xml, motor.ParametrosExtras());
                        // In a flow such as "Remessa,Assinar" the file to return is the signed
                        // one, so this step sets the result and the Remessa step leaves it empty.
                        if (rtl::ContainsText(fluxo, "Remessa")) resultado = xml;
                        break;
                    case TPassoEnvio::EnviarAssincrono:
                        LogAplicacao("Enviando modo Assíncrono com o parâmetro extra: " +
                                     extrasLog());
                        EnviarViaProxy(xml, motor.ParametrosExtras());
                        // Set only once the send has returned: if the send throws, the flag stays
                        // false and the error reaches the caller as a real failure.
                        FLoteEnviado = true;
                        LerRetornoDoLoteEnviado(
                            [&] { ConverterRetornoEnvioAssincrono(motor.LogXmlResposta()); });
                        break;
                    case TPassoEnvio::EnviarSincrono: {
                        LogAplicacao("Enviando modo Síncrono com o parâmetro extra: " +
                                     extrasLog());
                        EnviarSincronoViaProxy(xml, motor.ParametrosExtras());
                        FLoteEnviado = true;
                        LerRetornoDoLoteEnviado([&] {
                            ConverterRetornoEnvioSincrono(motor.LogXmlResposta());
                            if (RetornoWS.Count() > 0 && RetornoWS.Items(0).Status == "SUCESSO" &&
                                LerConfiguracaoCidade("ConsultaNFSeEnvioSincrono") == "1") {
                                // The values are copied into strings of their own before Consultar
                                // runs, so its arguments do not refer into RetornoWS. An error in
                                // this query is also caught by LerRetornoDoLoteEnviado.
                                const TconverterX& primeiro = RetornoWS.Items(0);
                                const std::string numeroNFSe = primeiro.NumeroNFSe;
                                const std::string protocolo = primeiro.Protocolo;
                                const std::string numeroRps = ObterNumeroRps();
                                const std::string serieRps = ObterSerieRps();
                                // The query by RPS names the RPS whole: a service refuses one
                                // without its type.
                                Consultar(numeroNFSe, numeroRps, serieRps, ObterTipoRps(),
                                          protocolo);
                            }
                        });
                        break;
                    }
                    case TPassoEnvio::Remessa:
                        LogAplicacao("Gerando remessa com o parâmetro extra: " + extrasLog());
                        xml = ConverterEnvio(MontarParametrosConversao(false));
                        if (!rtl::ContainsText(fluxo, "Assinar")) resultado = xml;
                        break;
                    case TPassoEnvio::RemessaRetornoEnvio:
                        // The step works in two directions: a batch to convert gives the upload
                        // file, and other text is read as the answer brought back from the city's
                        // portal.
                        if (rtl::ContainsText(texto, "formato=rq4") ||
                            (rtl::ContainsText(texto, "INCLUIRRPS") &&
                             rtl::ContainsText(texto, "SALVARRPS"))) {
                            LogAplicacao("Gerando remessa com o parâmetro extra: " + extrasLog());
                            resultado = ConverterEnvio(MontarParametrosConversao(false));
                        } else {
                            LogAplicacao(
                                "Tratando retorno da importação da remessa no portal da "
                                "prefeitura.");
                            ConverterRetornoEnvioSincrono(texto);
                        }
                        break;
                    case TPassoEnvio::Desconhecido:
                        break;
                }
            }
            return resultado;
        },
        [&](const std::exception& e) {
            // passo and xml are declared outside the operation so that this handler can still name
            // the failing step and the XML it had reached.
            LogAplicacao("Exception: " + std::string(e.what()) + " - Erro ao realizar o fluxo: " +
                         Aspas(passo) + ", parâmetros usados Rq4: " + Trecho(aRq4) +
                         ", Xml usado: " + Trecho(xml) + ", parâmetros extras: " +
                         Aspas(ExtrasParaLog()) + ", cidade: " + Aspas(motor.Cidade()) +
                         ", Diretório arquivos: " + Aspas(motor.Arquivos()) +
                         ", último xml de comunicação: " + Trecho(motor.LogXmlResposta()) +
                         ", log de envio: " + Aspas(motor.UltimoLogEnvio()) +
                         ", log de resposta: " + Aspas(motor.UltimoLogResposta()));
        });
}

}  // namespace kvo
