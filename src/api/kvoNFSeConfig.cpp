// The configuration and maintenance operations of the API object: the configuration file,
// certificates, e-mail, the supported cities, the version and the local updater request.
#include <unistd.h>

#include <exception>
#include <string>

#include "api/kvoNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

// Lets the component read the file, then passes each value it now holds through this object's own
// writers. It does its own error handling instead of using ExecutarOperacao, because the operation
// may be registered only after the copy. On failure the error is registered and rethrown, and the
// operation itself is not registered.
void TkvoNFSe::LoadConfig(const std::string& aConfigFile) {
    try {
        TkvoNFSeBase& e = *FComponenteNFSe;
        // Must come first, since the calls below read the loaded values back from the component.
        e.LoadConfig(aConfigFile);
        // Through the writers, in this order, so that each value is stored and handed back.
        SetCidade(e.Cidade());
        // A writer that throws ends the copy, and the settings after it are not passed on.
        SetInscricaoMunicipal(e.InscricaoMunicipal());
        SetNomeCertificado(e.NomeCertificado());
        SetDiretorioLogErro(e.DiretorioLogErro());
        SetCNPJ(e.CNPJ());
        SetAmbiente(e.Ambiente());
        SetDiretorioLog(e.DiretorioLog());
        SetUsuario(e.Usuario());
        SetTimeOut(e.TimeOut());
        SetProxy(e.Proxy());
        SetSenha(e.Senha());
        SetPinCode(e.PinCode());
        SetIgnoreInvalidCertificates(e.IgnoreInvalidCertificates());
        SetEmailSettings(e.EmailSettings());
        SetTipoCertificado(e.TipoCertificado());
        SetCaminhoCertificado(e.CaminhoCertificado());
        SetSenhaCertificado(e.SenhaCertificado());
        SetHttpLibs(e.HttpLibs());
        SetParametrosExtras(e.ParametrosExtras());
        SetLogoTipoEmitente(e.LogoTipoEmitente());
        SetArquivos(e.Arquivos());
        SetRemoverAcentos(e.RemoverAcentos());
        SetSalvarLogsEmDisco(e.SalvarLogsEmDisco());
        SetMappingFileName(e.MappingFileName());
        SetDiagnosticMode(e.DiagnosticMode());
        SetConexaoSegura(e.ConexaoSegura());
        SetDiretorioXmlImpressao(e.DiretorioXmlImpressao());
        SetRetornoLoteAssincronoLista(e.RetornoLoteAssincronoLista());
    } catch (const std::exception& e) {
        // Errors of the rtl family are registered under their own class name, other standard ones
        // simply as "Exception".
        const auto* sistema = dynamic_cast<const rtl::Exception*>(&e);
        RegistrarErroOperacao("LoadConfig", sistema ? sistema->ClassName() : "Exception");
        throw;
    }
    // After the copy, so that the event carries the loaded CNPJ, city and folders.
    RegistrarOperacao("LoadConfig");
}

// Nothing is copied from this object's fields beforehand; the component gets only the path and
// does the saving.
void TkvoNFSe::SaveConfig(const std::string& aConfigFile) {
    ExecutarOperacao("SaveConfig", {}, [&] { FComponenteNFSe->SaveConfig(aConfigFile); });
}

// The caller owns the list and the component receives its address, so it must stay alive during
// the call. Taking it by reference rules out a null list here.
void TkvoNFSe::ListarCertificados(rtl::TStringList& aLista) {
    ExecutarOperacao("ListarCertificados", {},
                     [&] { FComponenteNFSe->ListarCertificados(&aLista); });
}

// Goes straight to the component without ExecutarOperacao, so an error passes to the caller
// without any handling here.
rtl::TDateTime TkvoNFSe::GetVencimentoCertificado() {
    return FComponenteNFSe->GetVencimentoCertificado();
}

// Sends to the recipient from the e-mail settings; the caller chooses only the attachments. The
// first lambda does the work and the second logs a failure, and ExecutarOperacao receives both.
bool TkvoNFSe::EnviarEmail(const rtl::TStringList& aAnexos) {
    // Shared by both lambdas, so it lives outside them. It is still empty in the failure message
    // if reading the settings is what failed.
    std::string destinatario;
    return ExecutarOperacao(
        "EnviarEmail", {},
        [&] {
            destinatario = FComponenteNFSe->EmailSettings().EmailDestinatario();
            // A recipient made only of blanks counts as not configured. The check sits inside the
            // operation, so this error takes the same path as one from the sending itself.
            if (rtl::Trim(destinatario).empty())
                throw rtl::Exception(
                    "Erro ao enviar email, o EmailDestinatario deve ser configurado para "
                    "realizar a operação.");
            LogAplicacao("Realizando o envio de email para o Destinatário: \"" + destinatario +
                         "\", e anexos: \"" + aAnexos.Text() + "\".");
            return FComponenteNFSe->EnviarEmail(destinatario, &aAnexos);
        },
        [&](const std::exception& e) {
            LogAplicacao("Exception: " + std::string(e.what()) +
                         " - Erro ao realizando o envio de email para o Destinatário: \"" +
                         destinatario + "\", e anexos: \"" + aAnexos.Text() + "\"");
        });
}

std::string TkvoNFSe::ConsultarCidadesHomologadas() {
    return ExecutarOperacao("ConsultarCidadesHomologadas", {.Prologo = true},
                            [&] { return FComponenteNFSe->ConsultarCidadesHomologadas(); });
}

// The one operation here that asks ExecutarOperacao for the alternative layout as well as the
// prologue.
void TkvoNFSe::AtualizarArquivos() {
    ExecutarOperacao("AtualizarArquivos", {.LayoutAlternativo = true, .Prologo = true},
                     [&] { FComponenteNFSe->AtualizarArquivosNFSe(); });
}

std::string TkvoNFSe::Versao() const { return FComponenteNFSe->Versao(); }

namespace {

// Four parts separated by full stops, each a non-negative 32-bit integer.
bool VersaoValida(const std::string& aVersao) {
    const std::vector<std::string> partes = rtl::SplitString(aVersao, ".");
    if (partes.size() != 4) return false;
    for (const std::string& parte : partes) {
        // Refuses signs, blanks and letters whatever the number parser would accept, and also the
        // empty part in "1..3.4".
        if (parte.empty() || parte.find_first_not_of("0123456789") != std::string::npos)
            return false;
        int valor = 0;
        // Digits alone are not enough: 2147483648 passes the test above but does not fit a 32-bit
        // int.
        if (!rtl::TryStrToInt(parte, valor) || valor < 0) return false;
    }
    return true;
}

}  // namespace

// Stops at the first problem by throwing, so a normal return means that each check passed. Paths
// are expanded only for the test; the messages show them as configured.
void TkvoNFSe::ValidarParametrosAtualizarVersao(const std::string& aVersao,
                                                const std::string& aScripts) {
    if (rtl::Trim(aVersao).empty())
        throw EkvoNFSeAutoUpdaterException("Favor preencher o parâmetro aVersao");
    if (!VersaoValida(aVersao))
        throw EkvoNFSeAutoUpdaterException("Parâmetro aVersao com valor inválido.");
    // Only the server file of the current environment has to exist; the path for the other one may
    // be wrong without stopping the update.
    if (FAmbiente == akProducao && !rtl::FileExists(rtl::ExpandFileName(FArquivoServidoresProd)))
        throw EkvoNFSeAutoUpdaterException(
            "Caminho do arquivo de servidor de Produção inválido. %s", {FArquivoServidoresProd});
    if (FAmbiente == akHomologacao && !rtl::FileExists(rtl::ExpandFileName(FArquivoServidoresHom)))
        throw EkvoNFSeAutoUpdaterException(
            "Caminho do arquivo de servidor de Homologação inválido. %s", {FArquivoServidoresHom});
    // The folder checks from here on apply in both environments.
    if (!rtl::DirectoryExists(rtl::ExpandFileName(FDiretorioEsquemas)))
        throw EkvoNFSeAutoUpdaterException("Caminho da pasta Esquemas inválido. %s",
                                           {FDiretorioEsquemas});
    if (!rtl::DirectoryExists(rtl::ExpandFileName(FDiretorioTemplates)))
        throw EkvoNFSeAutoUpdaterException("Caminho da pasta Templates inválido. %s",
                                           {FDiretorioTemplates});
    if (!rtl::DirectoryExists(rtl::ExpandFileName(aScripts)))
        throw EkvoNFSeAutoUpdaterException("Caminho da pasta Scripts inválido. %s", {aScripts});
}

// Validates the request, describes it as name=value lines and hands it to the local updater. True
// means only that the updater gave a non-empty answer; its content is not examined.
bool TkvoNFSe::AtualizarVersao(const std::string& aVersao, const TAutoUpdaterNFSeOptions& aOpcoes) {
    return ExecutarOperacao("AtualizarVersao", {.Prologo = true}, [&] {
        // The scripts folder has no setting of its own here. It is derived from FArquivos once, so
        // that the path checked is also the path sent.
        const std::string scripts = rtl::FixSlash(FArquivos) + "/Scripts";
        ValidarParametrosAtualizarVersao(aVersao, scripts);
        // Any environment other than akProducao takes the akHomologacao file.
        const std::string servidores =
            FAmbiente == akProducao ? FArquivoServidoresProd : FArquivoServidoresHom;
        // An option counts as on when it is in the set, and becomes the text "1" or "0".
        auto opcao = [&](TAutoUpdaterNFSeOption o) { return aOpcoes.count(o) ? "1" : "0"; };
        // One setting per line, each ended by CR LF. pastaInis carries the folder of the chosen
        // server file, not the file itself.
        const std::string parametros =
            "pastaEsquemas=" + FDiretorioEsquemas + "\r\n" +
            "pastaTemplates=" + FDiretorioTemplates + "\r\n" +
            "pastaScripts=" + scripts + "\r\n" +
            "pastaInis=" + rtl::ExtractFilePath(servidores) + "\r\n" +
            "reiniciarAplicacao=" + opcao(auNFSeReiniciarAplicacao) + "\r\n" +
            "naoAtualizarRTMs=" + opcao(auNFSeNaoAtualizarRTMs) + "\r\n" +
            "naoMostrarProgresso=" + opcao(auNFSeNaoMostrarProgresso) + "\r\n";
        std::string resposta;
        // The call identifies this process by its id and fills resposta, the only thing the result
        // below depends on.
        RequestAutoUpdaterLocal(aVersao, "NFSE", parametros, "GET", kEnderecoAtualizadorLocal,
                                1000000000, static_cast<long>(::getpid()), resposta);
        return !resposta.empty();
    });
}

}  // namespace kvo
