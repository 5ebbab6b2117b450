// The type library "Trivela" for hosts: identities, enumerations, dispatch identifiers and the
// interfaces of the invoice server, in vtable order. Depends only on the COM binary interface.
// A read/write property is a get_ entry followed by its put_ entry; a method's result is its
// last (out) argument. Texts are BSTR, Booleans VARIANT_BOOL (-1 / 0), dates OLE dates.
#pragma once

#include "trivela/com.h"

// ---- identities -------------------------------------------------------------------------------
inline constexpr GUID LIBID_Trivela = {
    0xF29A90AD, 0x4AB6, 0x4315, {0xAF, 0xAA, 0xB8, 0x7F, 0xFF, 0x66, 0x1F, 0xBF}};
inline constexpr USHORT kTrivelaTypeLibMajor = 1;
inline constexpr USHORT kTrivelaTypeLibMinor = 0;

inline constexpr IID IID_IkvoNFSe = {
    0xBA1E1DFF, 0x7CEA, 0x4229, {0x82, 0x26, 0xC3, 0xDE, 0xA3, 0xC9, 0xFE, 0x42}};
inline constexpr IID IID_IkvoNFSeEvents = {
    0x72B18A72, 0x4DBF, 0x4D73, {0x87, 0x1B, 0xF0, 0x41, 0xDC, 0x99, 0x6A, 0x90}};
inline constexpr IID IID_IkvoConverterX = {
    0x714A79BC, 0x33CE, 0x4075, {0x95, 0x0B, 0x22, 0x30, 0x89, 0xA5, 0x80, 0xB0}};
inline constexpr IID IID_IkvoListRet = {
    0x7B72D059, 0x409B, 0x4D67, {0xA7, 0x80, 0x0C, 0xA6, 0xFA, 0x73, 0x43, 0x47}};
inline constexpr IID IID_IkvoConverterXNotasTomadas = {
    0x191D04D6, 0xA819, 0x4FBD, {0x8C, 0x6E, 0x37, 0x53, 0x8C, 0xAC, 0x0A, 0xCC}};
inline constexpr IID IID_IkvoListRetNotasTomadas = {
    0x33892BAB, 0xED34, 0x4660, {0x93, 0x2E, 0x41, 0xFB, 0x68, 0xE6, 0x9F, 0x51}};

inline constexpr CLSID CLSID_kvoTrivela = {
    0x1C1B9C2E, 0xE6F7, 0x4ECA, {0xAC, 0x16, 0x3C, 0x92, 0x55, 0x01, 0xD1, 0x83}};
inline constexpr CLSID CLSID_kvoNFSeRetConverterX = {
    0x5F1199B1, 0x56AB, 0x411C, {0x8D, 0x11, 0x79, 0x5F, 0xD0, 0xBE, 0x8C, 0xD2}};
inline constexpr CLSID CLSID_kvoNFSeRetConverterXNotasTomadas = {
    0xC3D726FE, 0x6E68, 0x4202, {0x8E, 0x5C, 0xFA, 0x60, 0x74, 0x4B, 0xFD, 0xDF}};
// Declared for the return lists; they have no class factory.
inline constexpr CLSID CLSID_kvoNFSeRet = {
    0xECA6566B, 0x1F6E, 0x4489, {0xA0, 0xB1, 0xC2, 0x10, 0x6B, 0x18, 0xB9, 0xED}};
inline constexpr CLSID CLSID_kvoNFSeRetNotasTomadas = {
    0x581CDEDE, 0xD9A7, 0x4E97, {0x94, 0x4C, 0x06, 0x84, 0xDC, 0x0E, 0xC8, 0x73}};

inline constexpr const char* kProgID_kvoTrivela = "Trivela.kvoTrivela";
inline constexpr const char* kProgID_kvoNFSeRetConverterX = "Trivela.kvoNFSeRetConverterX";
inline constexpr const char* kProgID_kvoNFSeRetConverterXNotasTomadas =
    "Trivela.kvoNFSeRetConverterXNotasTomadas";

// ---- enumerations (32-bit values) ---------------------------------------------------------------
enum Ambiente : LONG { akHomologacao = 2, akProducao = 1 };
enum TipoCertificado : LONG {
    ckFileX = 0,
    ckSmartCardX = 1,
    ckMemoryX = 2,
    ckLocalMachineX = 3,
    ckActiveDirectoryX = 4,
};
enum LayoutConv : LONG { lkDic = 0, lkRq4 = 1, lkRec = 2 };
enum ModoImpressao : LONG { RPS = 1, NFSe = 2, printRPS = 3, printNFSe = 4 };
enum UseTLS : LONG {
    utNoTLSSupport = 0,
    utUseImplicitTLS = 1,
    utUseRequireTLS = 2,
    utUseExplicitTLS = 3,
};
// Bits of the aOpcoes argument of AtualizarVersao.
enum AutoUpdaterNFSe : LONG {
    auNFSeReiniciarAplicacao = 1,
    auNFSeNaoAtualizarRTMs = 2,
    auNFSeNaoMostrarProgresso = 4,
};
enum ModoAtualizarArquivos : LONG { mkParcial = 0, mkCompleto = 1 };

// ---- member lists of the return records -------------------------------------------------------
// X(Name, DISPID) per text property, in vtable order.
#define TRIVELA_IKVOCONVERTERX_MEMBERS(X)                                                      \
    X(Status, 0xc9) X(Motivo, 0xca) X(CNPJ, 0xcb) X(InscricaoMunicipal, 0xcc)                  \
    X(SerieRps, 0xcd) X(NumeroRps, 0xce) X(CodVerificacao, 0xd0) X(Situacao, 0xd1)             \
    X(DataAutorizacao, 0xd2) X(DataCancelamento, 0xd3) X(ChaveCancelamento, 0xd4)              \
    X(Tipo, 0xd5) X(XmlImpressao, 0xd6) X(Protocolo, 0xd7) X(CSV, 0xd8)                        \
    X(DataEmissaoNFSe, 0xcf) X(NumeroNFSe, 0xd9) X(XmlRps, 0xda)

// TEXT(Name, DISPID) per text property and FLAG(Name, DISPID) for the Boolean, in vtable order.
#define TRIVELA_IKVOCONVERTERXNOTASTOMADAS_MEMBERS(TEXT, FLAG)                                 \
    TEXT(Status, 0xc9) TEXT(Motivo, 0xca) TEXT(CNPJ, 0xcb) TEXT(InscricaoMunicipal, 0xcc)      \
    TEXT(SerieRps, 0xcd) TEXT(NumeroRps, 0xce) TEXT(NumeroNFSe, 0xcf)                          \
    TEXT(DataEmissaoNFSe, 0xd0) TEXT(CodVerificacao, 0xd1) TEXT(Situacao, 0xd2)                \
    TEXT(DataAutorizacao, 0xd3) TEXT(DataCancelamento, 0xd4) TEXT(ChaveCancelamento, 0xd5)     \
    TEXT(Tipo, 0xd6) TEXT(ValorServicos, 0xd7) TEXT(ValorDeducoes, 0xd8) TEXT(ValorPis, 0xd9)  \
    TEXT(ValorCofins, 0xda) TEXT(ValorInss, 0xdb) TEXT(ValorIr, 0xdc) TEXT(ValorCsll, 0xdd)    \
    TEXT(AliquotaIss, 0xde) TEXT(ValorIss, 0xdf) TEXT(IssRetido, 0xe0)                         \
    TEXT(XmlImpressao, 0xe1) TEXT(CSV, 0xe2) TEXT(CodigoCidadeTomador, 0xe3)                   \
    TEXT(EnderecoPrestador, 0xe4) TEXT(CodTributacaoMunicipio, 0xe5) TEXT(CepTomador, 0xe6)    \
    TEXT(CpfCnpjTomador, 0xe7) TEXT(NumeroTomador, 0xe8) TEXT(BairroPrestador, 0xe9)           \
    TEXT(RazaoSocialTomador, 0xea) TEXT(CodigoCidadePrestador, 0xeb) TEXT(CodigoCNAE, 0xec)    \
    TEXT(ComplementoTomador, 0xed) TEXT(CepPrestador, 0xee) TEXT(NumeroPrestador, 0xef)        \
    TEXT(EnderecoTomador, 0xf0) TEXT(TelefoneTomador, 0xf1) TEXT(RazaoSocialPrestador, 0xf2)   \
    TEXT(DiscriminacaoServico, 0xf3) TEXT(InscMunicipalTomador, 0xf4)                          \
    TEXT(CodigoCidadePrestacao, 0xf5) TEXT(ComplementoPrestador, 0xf6) TEXT(EmailTomador, 0xf7) \
    TEXT(BairroTomador, 0xf8) TEXT(ItemListaServico, 0xf9) TEXT(NomeFantasiaPrestador, 0xfa)   \
    TEXT(NomeFantasiaTomador, 0xfb) FLAG(NextPage, 0xfc) TEXT(UfPrestador, 0xfd)               \
    TEXT(UfTomador, 0xfe) TEXT(OptanteSimples, 0xff)

// ---- dispatch identifiers ---------------------------------------------------------------------
namespace trivela::dispid {

namespace nfse {
inline constexpr DISPID Ambiente = 0xc9, Cidade = 0xcc, CNPJ = 0xcd, DiretorioLog = 0xcf,
    EmailAssunto = 0xd1, EmailAutenticacao = 0xd2, EmailCC = 0xd3, EmailCCo = 0xd4,
    EmailDestinatario = 0xd5, EmailRemetente = 0xd6, EmailMensagem = 0xd7, EmailPorta = 0xd8,
    EmailSenha = 0xd9, EmailServidorSmtp = 0xda, EmailUsuario = 0xdb,
    IgnoreInvalidCertificates = 0xdc, InscricaoMunicipal = 0xdd, Proxy = 0xde, Senha = 0xdf,
    TimeOut = 0xe0, TipoCertificado = 0xe1, Usuario = 0xe2, NomeCertificado = 0xe8,
    ListarCertificados = 0xef, EnviarEmail = 0xf3, Imprimir = 0xf4, VisualizarImpressao = 0xf5,
    EditarImpressao = 0xf6, ExportarImpressaoParaPDF = 0xf7, LoadConfig = 0xf8,
    SaveConfig = 0xf9, Enviar = 0xfb, Consultar = 0xfe, Versao = 0x121, EmailTimeOut = 0x13c,
    ConexaoSegura = 0x143, PinCode = 0x145, CaminhoCertificado = 0x152,
    SenhaCertificado = 0x153, DiretorioLogErro = 0x154, DiagnosticMode = 0x165,
    SalvarLogsEmDisco = 0x166, ConsultarNotasTomadas = 0x167, HttpLibs = 0x168,
    CancelarNota = 0xe3, ParametrosExtras = 0xca, LogoTipoEmitente = 0xcb, Arquivos = 0xce,
    RetornoWS = 0xd0, RetornoWSNotasTomadas = 0xe4, UltimoLogEnvio = 0xe5,
    UltimoLogResposta = 0xe6, AtualizarArquivos = 0xe7, RetornoJson = 0xe9,
    RetornoJsonTomadas = 0xea, RetornoCSV = 0xeb, RetornoCSVTomadas = 0xec,
    ConsultarCidadesHomologadas = 0xed, DiretorioXmlImpressao = 0xee,
    GetVencimentoCertificado = 0xf0, DelimitadorDoCampoCSV = 0xf1,
    DelimitadorDaLinhaCSV = 0xf2, EmailUseSecureBlackBox = 0xfa, EmailQtdeTentativas = 0xfc,
    EmailUseTLS = 0xfd, ConverterXmlToJson = 0xff, AtualizarVersao = 0x100,
    ModoAtualizarArquivos = 0x101, RetornoLoteAssincronoLista = 0x102;
}  // namespace nfse

namespace events {
inline constexpr DISPID OnCheckCertificate = 0xc9, OnLog = 0xca;
}

namespace converterx {
#define TRIVELA_DISPID_(Name, Id) inline constexpr DISPID Name = Id;
TRIVELA_IKVOCONVERTERX_MEMBERS(TRIVELA_DISPID_)
}  // namespace converterx

namespace converterxnotastomadas {
TRIVELA_IKVOCONVERTERXNOTASTOMADAS_MEMBERS(TRIVELA_DISPID_, TRIVELA_DISPID_)
#undef TRIVELA_DISPID_
}  // namespace converterxnotastomadas

namespace listret {
inline constexpr DISPID Items = 0xc9, Count = 0xca, NextPage = 0xcb;
}

}  // namespace trivela::dispid

// ---- interfaces -------------------------------------------------------------------------------
struct IkvoConverterX : IDispatch {
#define TRIVELA_TEXT_PROPERTY_(Name, Id)                 \
    virtual HRESULT get_##Name(BSTR* value) = 0; \
    virtual HRESULT put_##Name(BSTR value) = 0;
    TRIVELA_IKVOCONVERTERX_MEMBERS(TRIVELA_TEXT_PROPERTY_)

protected:
    ~IkvoConverterX() = default;
};

struct IkvoConverterXNotasTomadas : IDispatch {
#define TRIVELA_FLAG_PROPERTY_(Name, Id)                         \
    virtual HRESULT get_##Name(VARIANT_BOOL* value) = 0; \
    virtual HRESULT put_##Name(VARIANT_BOOL value) = 0;
    TRIVELA_IKVOCONVERTERXNOTASTOMADAS_MEMBERS(TRIVELA_TEXT_PROPERTY_, TRIVELA_FLAG_PROPERTY_)
#undef TRIVELA_FLAG_PROPERTY_
#undef TRIVELA_TEXT_PROPERTY_

protected:
    ~IkvoConverterXNotasTomadas() = default;
};

// Methods, not properties: no default member and no enumerator. Items outside 0..Count-1
// fails with E_UNEXPECTED and no error information.
struct IkvoListRet : IDispatch {
    virtual HRESULT Count(LONG* result) = 0;
    virtual HRESULT Items(LONG aIndex, IkvoConverterX** result) = 0;

protected:
    ~IkvoListRet() = default;
};

struct IkvoListRetNotasTomadas : IDispatch {
    virtual HRESULT Count(LONG* result) = 0;
    virtual HRESULT Items(LONG aIndex, IkvoConverterXNotasTomadas** result) = 0;
    virtual HRESULT get_NextPage(VARIANT_BOOL* value) = 0;

protected:
    ~IkvoListRetNotasTomadas() = default;
};

// Event interface (dispatch only): OnCheckCertificate(BSTR* CertificateName) and
// OnLog(BSTR aNome, BSTR aId, BSTR aFileName). Declared; the server never raises it.
struct IkvoNFSeEvents : IDispatch {
protected:
    ~IkvoNFSeEvents() = default;
};

// Every member returns an HRESULT; a failing member returns E_UNEXPECTED (or the OLE code it
// carries) and leaves error information with the message and the source
// "Trivela.kvoTrivela". Text out-arguments are null after a failure.
struct IkvoNFSe : IDispatch {
    virtual HRESULT get_Ambiente(Ambiente* value) = 0;
    virtual HRESULT put_Ambiente(Ambiente value) = 0;
    virtual HRESULT get_Cidade(BSTR* value) = 0;
    virtual HRESULT put_Cidade(BSTR value) = 0;
    virtual HRESULT get_CNPJ(BSTR* value) = 0;
    virtual HRESULT put_CNPJ(BSTR value) = 0;
    virtual HRESULT get_DiretorioLog(BSTR* value) = 0;
    virtual HRESULT put_DiretorioLog(BSTR value) = 0;
    virtual HRESULT get_EmailAssunto(BSTR* value) = 0;
    virtual HRESULT put_EmailAssunto(BSTR value) = 0;
    virtual HRESULT get_EmailAutenticacao(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_EmailAutenticacao(VARIANT_BOOL value) = 0;
    virtual HRESULT get_EmailCC(BSTR* value) = 0;
    virtual HRESULT put_EmailCC(BSTR value) = 0;
    virtual HRESULT get_EmailCCo(BSTR* value) = 0;
    virtual HRESULT put_EmailCCo(BSTR value) = 0;
    virtual HRESULT get_EmailDestinatario(BSTR* value) = 0;
    virtual HRESULT put_EmailDestinatario(BSTR value) = 0;
    virtual HRESULT get_EmailRemetente(BSTR* value) = 0;
    virtual HRESULT put_EmailRemetente(BSTR value) = 0;
    virtual HRESULT get_EmailMensagem(BSTR* value) = 0;
    virtual HRESULT put_EmailMensagem(BSTR value) = 0;
    virtual HRESULT get_EmailPorta(LONG* value) = 0;
    virtual HRESULT put_EmailPorta(LONG value) = 0;
    virtual HRESULT get_EmailSenha(BSTR* value) = 0;
    virtual HRESULT put_EmailSenha(BSTR value) = 0;
    virtual HRESULT get_EmailServidorSmtp(BSTR* value) = 0;
    virtual HRESULT put_EmailServidorSmtp(BSTR value) = 0;
    virtual HRESULT get_EmailUsuario(BSTR* value) = 0;
    virtual HRESULT put_EmailUsuario(BSTR value) = 0;
    virtual HRESULT get_IgnoreInvalidCertificates(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_IgnoreInvalidCertificates(VARIANT_BOOL value) = 0;
    virtual HRESULT get_InscricaoMunicipal(BSTR* value) = 0;
    virtual HRESULT put_InscricaoMunicipal(BSTR value) = 0;
    virtual HRESULT get_Proxy(BSTR* value) = 0;
    virtual HRESULT put_Proxy(BSTR value) = 0;
    virtual HRESULT get_Senha(BSTR* value) = 0;
    virtual HRESULT put_Senha(BSTR value) = 0;
    virtual HRESULT get_TimeOut(LONG* value) = 0;
    virtual HRESULT put_TimeOut(LONG value) = 0;
    virtual HRESULT get_TipoCertificado(TipoCertificado* value) = 0;
    virtual HRESULT put_TipoCertificado(TipoCertificado value) = 0;
    virtual HRESULT get_Usuario(BSTR* value) = 0;
    virtual HRESULT put_Usuario(BSTR value) = 0;
    // The certificate names, one per line (CR LF); a put splits at line breaks.
    virtual HRESULT get_NomeCertificado(BSTR* value) = 0;
    virtual HRESULT put_NomeCertificado(BSTR value) = 0;
    // The names joined by "|".
    virtual HRESULT ListarCertificados(BSTR* result) = 0;
    // aAnexos: file paths separated by ";".
    virtual HRESULT EnviarEmail(BSTR aAnexos, VARIANT_BOOL* result) = 0;
    virtual HRESULT Imprimir(BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados,
                             BSTR aNomeImpressora) = 0;
    virtual HRESULT VisualizarImpressao(BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados) = 0;
    virtual HRESULT EditarImpressao(BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados) = 0;
    virtual HRESULT ExportarImpressaoParaPDF(BSTR aXmlNFSe, BSTR aXmlRPS,
                                             BSTR aCamposCustomizados,
                                             BSTR aDiretorioDestinoPDF) = 0;
    virtual HRESULT LoadConfig(BSTR aConfigFile) = 0;
    virtual HRESULT SaveConfig(BSTR aConfigFile) = 0;
    virtual HRESULT Enviar(BSTR aRq4, BSTR* result) = 0;
    virtual HRESULT Consultar(BSTR aNumeroNFSe, BSTR aNumeroRPS, BSTR aSerieRPS, BSTR aTipoRPS,
                              BSTR aProtocolo, BSTR* result) = 0;
    virtual HRESULT get_Versao(BSTR* value) = 0;
    virtual HRESULT get_EmailTimeOut(LONG* value) = 0;
    virtual HRESULT put_EmailTimeOut(LONG value) = 0;
    virtual HRESULT get_ConexaoSegura(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_ConexaoSegura(VARIANT_BOOL value) = 0;
    virtual HRESULT get_PinCode(BSTR* value) = 0;
    virtual HRESULT put_PinCode(BSTR value) = 0;
    virtual HRESULT get_CaminhoCertificado(BSTR* value) = 0;
    virtual HRESULT put_CaminhoCertificado(BSTR value) = 0;
    virtual HRESULT get_SenhaCertificado(BSTR* value) = 0;
    virtual HRESULT put_SenhaCertificado(BSTR value) = 0;
    virtual HRESULT get_DiretorioLogErro(BSTR* value) = 0;
    virtual HRESULT put_DiretorioLogErro(BSTR value) = 0;
    virtual HRESULT get_DiagnosticMode(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_DiagnosticMode(VARIANT_BOOL value) = 0;
    virtual HRESULT get_SalvarLogsEmDisco(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_SalvarLogsEmDisco(VARIANT_BOOL value) = 0;
    virtual HRESULT ConsultarNotasTomadas(BSTR aNomeCidade, BSTR aDocumentoTomador,
                                          BSTR aIMTomador, BSTR aDocumentoPrestadorConsulente,
                                          BSTR aIMPrestadorConsulente, BSTR aDataInicial,
                                          BSTR aDataFinal, BSTR aPagina, BSTR* result) = 0;
    virtual HRESULT get_HttpLibs(BSTR* value) = 0;
    virtual HRESULT put_HttpLibs(BSTR value) = 0;
    virtual HRESULT CancelarNota(BSTR aChaveCancelamento) = 0;
    virtual HRESULT get_ParametrosExtras(BSTR* value) = 0;
    virtual HRESULT put_ParametrosExtras(BSTR value) = 0;
    virtual HRESULT get_LogoTipoEmitente(BSTR* value) = 0;
    virtual HRESULT put_LogoTipoEmitente(BSTR value) = 0;
    virtual HRESULT get_Arquivos(BSTR* value) = 0;
    virtual HRESULT put_Arquivos(BSTR value) = 0;
    // Null before the first operation that produces returns.
    virtual HRESULT get_RetornoWS(IkvoListRet** value) = 0;
    virtual HRESULT get_RetornoWSNotasTomadas(IkvoListRetNotasTomadas** value) = 0;
    virtual HRESULT get_UltimoLogEnvio(BSTR* value) = 0;
    virtual HRESULT put_UltimoLogEnvio(BSTR value) = 0;
    virtual HRESULT get_UltimoLogResposta(BSTR* value) = 0;
    virtual HRESULT put_UltimoLogResposta(BSTR value) = 0;
    virtual HRESULT AtualizarArquivos() = 0;
    virtual HRESULT RetornoJson(BSTR* result) = 0;
    virtual HRESULT RetornoJsonTomadas(BSTR* result) = 0;
    virtual HRESULT RetornoCSV(BSTR* result) = 0;
    virtual HRESULT RetornoCSVTomadas(BSTR* result) = 0;
    virtual HRESULT ConsultarCidadesHomologadas(BSTR* result) = 0;
    virtual HRESULT get_DiretorioXmlImpressao(BSTR* value) = 0;
    virtual HRESULT put_DiretorioXmlImpressao(BSTR value) = 0;
    virtual HRESULT GetVencimentoCertificado(DATE* result) = 0;
    virtual HRESULT get_DelimitadorDoCampoCSV(BSTR* value) = 0;
    virtual HRESULT put_DelimitadorDoCampoCSV(BSTR value) = 0;
    virtual HRESULT get_DelimitadorDaLinhaCSV(BSTR* value) = 0;
    virtual HRESULT put_DelimitadorDaLinhaCSV(BSTR value) = 0;
    virtual HRESULT get_EmailUseSecureBlackBox(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_EmailUseSecureBlackBox(VARIANT_BOOL value) = 0;
    virtual HRESULT get_EmailQtdeTentativas(LONG* value) = 0;
    virtual HRESULT put_EmailQtdeTentativas(LONG value) = 0;
    virtual HRESULT get_EmailUseTLS(UseTLS* value) = 0;
    virtual HRESULT put_EmailUseTLS(UseTLS value) = 0;
    virtual HRESULT ConverterXmlToJson(BSTR aXmlNFSe, BSTR* result) = 0;
    // aOpcoes: AutoUpdaterNFSe bits.
    virtual HRESULT AtualizarVersao(BSTR aVersao, SHORT aOpcoes, VARIANT_BOOL* result) = 0;
    virtual HRESULT get_ModoAtualizarArquivos(ModoAtualizarArquivos* value) = 0;
    virtual HRESULT put_ModoAtualizarArquivos(ModoAtualizarArquivos value) = 0;
    virtual HRESULT get_RetornoLoteAssincronoLista(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_RetornoLoteAssincronoLista(VARIANT_BOOL value) = 0;

protected:
    ~IkvoNFSe() = default;
};
