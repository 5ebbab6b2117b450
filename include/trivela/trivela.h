// The type library "Trivela" for hosts: identities, enumerations, dispatch identifiers and the
// interfaces of the invoice server, in vtable order. Depends only on the COM binary interface.
// A read/write property is a get_ entry followed by its put_ entry; a method's result is its
// last (out) argument. Texts are BSTR, Booleans VARIANT_BOOL (-1 / 0), dates OLE dates.
// Compiles as C++20 and as C11 (see com.h); in C the dispatch identifiers are not declared.
#pragma once

#include "trivela/com.h"

// ---- identities -------------------------------------------------------------------------------
#ifdef __cplusplus
#define TRIVELA_GUID_CONSTANT(type, name, d1, d2, d3, ...) \
    inline constexpr type name = {d1, d2, d3, {__VA_ARGS__}};
// The C++ form is one inline pointer shared by the translation units that include the header,
// while the C form below is an array. sizeof therefore differs: for "Trivela.kvoTrivela" it gives
// the pointer size here and 19 in C (18 characters and the terminator). Take the length with
// strlen in code meant for both languages.
#define TRIVELA_TEXT_CONSTANT(name, text) inline constexpr const char* name = text;
#else
// C has no inline variables, so each translation unit gets its own static copy, and the unused
// attribute keeps a unit that ignores some identities free of warnings. Compare these constants by
// value, never by address, because two units hold different objects. The definition carries its
// own semicolon, which is why the uses below end without one.
#define TRIVELA_GUID_CONSTANT(type, name, d1, d2, d3, ...) \
    static const type name __attribute__((unused)) = {d1, d2, d3, {__VA_ARGS__}};
// An array rather than a pointer, again static per translation unit. The text argument must be a
// string literal, since it initialises the array directly.
#define TRIVELA_TEXT_CONSTANT(name, text) \
    static const char name[] __attribute__((unused)) = text;
#endif

// The first three numbers fill the leading fields of the GUID and the eight bytes after them
// travel as the variadic part into the inner braces, so exactly eight must follow. These values
// are the binary contract: a host compiled against one of them finds the server only while it
// stays unchanged, and a changed interface needs a new identity rather than an edited one.
TRIVELA_GUID_CONSTANT(GUID, LIBID_Trivela, 0xF29A90AD, 0x4AB6, 0x4315,
                      0xAF, 0xAA, 0xB8, 0x7F, 0xFF, 0x66, 0x1F, 0xBF)
TRIVELA_CONSTANTS_BEGIN
TRIVELA_CONSTANT(USHORT, kTrivelaTypeLibMajor, 1)
TRIVELA_CONSTANT(USHORT, kTrivelaTypeLibMinor, 0)
TRIVELA_CONSTANTS_END

TRIVELA_GUID_CONSTANT(IID, IID_IkvoNFSe, 0xBA1E1DFF, 0x7CEA, 0x4229,
                      0x82, 0x26, 0xC3, 0xDE, 0xA3, 0xC9, 0xFE, 0x42)
TRIVELA_GUID_CONSTANT(IID, IID_IkvoNFSeEvents, 0x72B18A72, 0x4DBF, 0x4D73,
                      0x87, 0x1B, 0xF0, 0x41, 0xDC, 0x99, 0x6A, 0x90)
TRIVELA_GUID_CONSTANT(IID, IID_IkvoConverterX, 0x714A79BC, 0x33CE, 0x4075,
                      0x95, 0x0B, 0x22, 0x30, 0x89, 0xA5, 0x80, 0xB0)
TRIVELA_GUID_CONSTANT(IID, IID_IkvoListRet, 0x7B72D059, 0x409B, 0x4D67,
                      0xA7, 0x80, 0x0C, 0xA6, 0xFA, 0x73, 0x43, 0x47)
TRIVELA_GUID_CONSTANT(IID, IID_IkvoConverterXNotasTomadas, 0x191D04D6, 0xA819, 0x4FBD,
                      0x8C, 0x6E, 0x37, 0x53, 0x8C, 0xAC, 0x0A, 0xCC)
TRIVELA_GUID_CONSTANT(IID, IID_IkvoListRetNotasTomadas, 0x33892BAB, 0xED34, 0x4660,
                      0x93, 0x2E, 0x41, 0xFB, 0x68, 0xE6, 0x9F, 0x51)
TRIVELA_GUID_CONSTANT(CLSID, CLSID_kvoTrivela, 0x1C1B9C2E, 0xE6F7, 0x4ECA,
                      0xAC, 0x16, 0x3C, 0x92, 0x55, 0x01, 0xD1, 0x83)
TRIVELA_GUID_CONSTANT(CLSID, CLSID_kvoNFSeRetConverterX, 0x5F1199B1, 0x56AB, 0x411C,
                      0x8D, 0x11, 0x79, 0x5F, 0xD0, 0xBE, 0x8C, 0xD2)
TRIVELA_GUID_CONSTANT(CLSID, CLSID_kvoNFSeRetConverterXNotasTomadas, 0xC3D726FE, 0x6E68, 0x4202,
                      0x8E, 0x5C, 0xFA, 0x60, 0x74, 0x4B, 0xFD, 0xDF)
// Declared for the return lists; they have no class factory.
TRIVELA_GUID_CONSTANT(CLSID, CLSID_kvoNFSeRet, 0xECA6566B, 0x1F6E, 0x4489,
                      0xA0, 0xB1, 0xC2, 0x10, 0x6B, 0x18, 0xB9, 0xED)
TRIVELA_GUID_CONSTANT(CLSID, CLSID_kvoNFSeRetNotasTomadas, 0x581CDEDE, 0xD9A7, 0x4E97,
                      0x94, 0x4C, 0x06, 0x84, 0xDC, 0x0E, 0xC8, 0x73)

TRIVELA_TEXT_CONSTANT(kProgID_kvoTrivela, "Trivela.kvoTrivela")
TRIVELA_TEXT_CONSTANT(kProgID_kvoNFSeRetConverterX, "Trivela.kvoNFSeRetConverterX")
TRIVELA_TEXT_CONSTANT(kProgID_kvoNFSeRetConverterXNotasTomadas,
                      "Trivela.kvoNFSeRetConverterXNotasTomadas")

// ---- enumerations (32-bit values) ---------------------------------------------------------------
#ifdef __cplusplus
#define TRIVELA_ENUM_BEGIN(Name) enum Name : LONG {
#define TRIVELA_ENUM_END(Name) };
#else
#define TRIVELA_ENUM_BEGIN(Name) typedef enum Name {
#define TRIVELA_ENUM_END(Name) } Name;
#endif

TRIVELA_ENUM_BEGIN(Ambiente) akHomologacao = 2, akProducao = 1 TRIVELA_ENUM_END(Ambiente)
TRIVELA_ENUM_BEGIN(TipoCertificado)
    ckFileX = 0,
    ckSmartCardX = 1,
    ckMemoryX = 2,
    ckLocalMachineX = 3,
    ckActiveDirectoryX = 4,
TRIVELA_ENUM_END(TipoCertificado)
TRIVELA_ENUM_BEGIN(LayoutConv) lkDic = 0, lkRq4 = 1, lkRec = 2 TRIVELA_ENUM_END(LayoutConv)
TRIVELA_ENUM_BEGIN(ModoImpressao)
    RPS = 1, NFSe = 2, printRPS = 3, printNFSe = 4
TRIVELA_ENUM_END(ModoImpressao)
TRIVELA_ENUM_BEGIN(UseTLS)
    utNoTLSSupport = 0,
    utUseImplicitTLS = 1,
    utUseRequireTLS = 2,
    utUseExplicitTLS = 3,
TRIVELA_ENUM_END(UseTLS)
// Bits of the aOpcoes argument of AtualizarVersao.
TRIVELA_ENUM_BEGIN(AutoUpdaterNFSe)
    auNFSeReiniciarAplicacao = 1,
    auNFSeNaoAtualizarRTMs = 2,
    auNFSeNaoMostrarProgresso = 4,
TRIVELA_ENUM_END(AutoUpdaterNFSe)
TRIVELA_ENUM_BEGIN(ModoAtualizarArquivos) mkParcial = 0, mkCompleto = 1
TRIVELA_ENUM_END(ModoAtualizarArquivos)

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
#ifdef __cplusplus
namespace trivela::dispid {

namespace nfse {
// One identifier serves both halves of a property: get_Ambiente and put_Ambiente share 0xc9, and
// the invoke flags tell them apart. The listing follows neither numeric nor vtable order. Values
// 0xc9 to 0x102 are taken without a gap, and those from 0x121 upwards are scattered, so check the
// whole list before giving a new member a number. The namespace is required because Ambiente,
// TipoCertificado and ModoAtualizarArquivos are also enumeration names at global scope; inside it
// the plain name means the number, not the type.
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
// Numbering starts again at 0xc9 because a dispatch identifier has meaning only within its own
// interface. OnCheckCertificate and nfse::Ambiente are therefore equal as numbers, and a value
// must always be read together with the interface it was sent to.
inline constexpr DISPID OnCheckCertificate = 0xc9, OnLog = 0xca;
}

namespace converterx {
// Turns one list entry into one constant: X(Status, 0xc9) becomes inline constexpr DISPID Status =
// 0xc9. Macros ignore namespaces, so the definition remains in force for the next namespace as
// well and is dropped there once both lists have been expanded.
#define TRIVELA_DISPID_(Name, Id) inline constexpr DISPID Name = Id;
// Expands the same list that later produces the vtable entries, so a member added there gains its
// identifier and its slots together. List position and number are independent: DataEmissaoNFSe has
// 0xcf but stands after CSV with 0xd8. Do not sort the list by number, as that would move vtable
// entries.
TRIVELA_IKVOCONVERTERX_MEMBERS(TRIVELA_DISPID_)
}  // namespace converterx

namespace converterxnotastomadas {
// Both parameters receive the same macro because an identifier does not depend on whether the
// property is a text or a Boolean. The numbers are not interchangeable with the shorter record:
// NumeroNFSe is 0xcf here and 0xd9 in converterx, so code handling both records must pick the
// namespace that matches the object.
TRIVELA_IKVOCONVERTERXNOTASTOMADAS_MEMBERS(TRIVELA_DISPID_, TRIVELA_DISPID_)
#undef TRIVELA_DISPID_
}  // namespace converterxnotastomadas

namespace listret {
// Items has the lower number although Count comes first in the vtable. Count and Items exist on
// both list interfaces, whereas NextPage has an entry only in IkvoListRetNotasTomadas, so 0xcb
// names no member of IkvoListRet.
inline constexpr DISPID Items = 0xc9, Count = 0xca, NextPage = 0xcb;
}

}  // namespace trivela::dispid
#endif

// ---- interfaces -------------------------------------------------------------------------------
typedef struct IkvoConverterX IkvoConverterX;
// The names are introduced before any slot list is expanded, because entries refer to other
// interfaces by bare name. C needs the typedef for that; in C++ repeating a struct's own name this
// way is permitted and harmless.
typedef struct IkvoConverterXNotasTomadas IkvoConverterXNotasTomadas;
// Items of this list hands out IkvoConverterX pointers. The forward name is enough, as the vtable
// entries mention interfaces only through pointers and never need their size.
typedef struct IkvoListRet IkvoListRet;
// The element type differs from the one of IkvoListRet, so the two lists are separate interfaces
// and a pointer to one must not be cast to the other.
typedef struct IkvoListRetNotasTomadas IkvoListRetNotasTomadas;
// Its slot list is empty, which leaves it with just the entries of IDispatch: events are
// identified by DISPID and have no vtable position.
typedef struct IkvoNFSeEvents IkvoNFSeEvents;
// Refers to both list types through get_RetornoWS and get_RetornoWSNotasTomadas, and is the last
// interface defined below.
typedef struct IkvoNFSe IkvoNFSe;

// The vtable entries of the return objects and lists, SLOT(Name, parameters...) each.
// (TRIVELA_SLOT_ is the SLOT of the language being compiled.)
#define TRIVELA_TEXT_PROPERTY_SLOTS_(Name, Id) \
    TRIVELA_SLOT_(get_##Name, BSTR* value) TRIVELA_SLOT_(put_##Name, BSTR value)
// Id is accepted but unused, which lets one member list feed both the identifiers and the slots.
// FLAG(NextPage, 0xfc) yields get_NextPage(VARIANT_BOOL* value) followed by
// put_NextPage(VARIANT_BOOL value). TRIVELA_SLOT_ is resolved when the list is expanded, not here,
// so it may be defined further down.
#define TRIVELA_FLAG_PROPERTY_SLOTS_(Name, Id) \
    TRIVELA_SLOT_(get_##Name, VARIANT_BOOL* value) TRIVELA_SLOT_(put_##Name, VARIANT_BOOL value)
// SLOT and SLOT0 are present only so that every slot list has the same shape for
// TRIVELA_INTERFACE_; the entries reach the language's macro through TRIVELA_SLOT_ instead. The 18
// members give 36 entries. Counting from 0 with IDispatch in 0 to 6, get_Status is entry 7,
// put_Status 8 and get_Motivo 9, so inserting a member in the middle shifts everything after it
// for compiled hosts.
#define TRIVELA_IKVOCONVERTERX_SLOTS(SLOT, SLOT0) \
    TRIVELA_IKVOCONVERTERX_MEMBERS(TRIVELA_TEXT_PROPERTY_SLOTS_)
// The 55 members give 110 entries. NextPage is the 52nd member, so 51 pairs precede it: its getter
// is entry 7 + 102 = 109 and its setter 110. Declaring it as a text by mistake would keep the
// positions but change the argument type from VARIANT_BOOL to BSTR.
#define TRIVELA_IKVOCONVERTERXNOTASTOMADAS_SLOTS(SLOT, SLOT0) \
    TRIVELA_IKVOCONVERTERXNOTASTOMADAS_MEMBERS(TRIVELA_TEXT_PROPERTY_SLOTS_,   \
                                               TRIVELA_FLAG_PROPERTY_SLOTS_)
// Methods, not properties: no default member and no enumerator. Items outside 0..Count-1
// fails with E_UNEXPECTED and no error information.
#define TRIVELA_IKVOLISTRET_SLOTS(SLOT, SLOT0) \
    SLOT(Count, LONG* result) SLOT(Items, LONG aIndex, IkvoConverterX** result)
// Count and Items keep the positions they have in IkvoListRet, entries 7 and 8, and get_NextPage
// follows as entry 9. It has no put_ partner, so through this interface a host can read the paging
// flag but not change it.
#define TRIVELA_IKVOLISTRETNOTASTOMADAS_SLOTS(SLOT, SLOT0)                   \
    SLOT(Count, LONG* result) SLOT(Items, LONG aIndex, IkvoConverterXNotasTomadas** result) \
    SLOT(get_NextPage, VARIANT_BOOL* value)
// Event interface (dispatch only): OnCheckCertificate(BSTR* CertificateName) and
// OnLog(BSTR aNome, BSTR aId, BSTR aFileName). Declared; the server never raises it.
#define TRIVELA_IKVONFSEEVENTS_SLOTS(SLOT, SLOT0)

// IkvoNFSe: every member returns an HRESULT; a failing member returns E_UNEXPECTED (or the OLE
// code it carries) and leaves error information with the message and the source
// "Trivela.kvoTrivela". Text out-arguments are null after a failure. What each member takes
// and returns: docs/API.md.
// SLOT(Name, parameters...) per vtable entry after the seven of IDispatch, in vtable order;
// SLOT0(Name) for an entry without parameters.
#define TRIVELA_IKVONFSE_SLOTS(SLOT, SLOT0) \
    SLOT(get_Ambiente, Ambiente* value) \
    SLOT(put_Ambiente, Ambiente value) \
    SLOT(get_Cidade, BSTR* value) \
    SLOT(put_Cidade, BSTR value) \
    SLOT(get_CNPJ, BSTR* value) \
    SLOT(put_CNPJ, BSTR value) \
    SLOT(get_DiretorioLog, BSTR* value) \
    SLOT(put_DiretorioLog, BSTR value) \
    SLOT(get_EmailAssunto, BSTR* value) \
    SLOT(put_EmailAssunto, BSTR value) \
    SLOT(get_EmailAutenticacao, VARIANT_BOOL* value) \
    SLOT(put_EmailAutenticacao, VARIANT_BOOL value) \
    SLOT(get_EmailCC, BSTR* value) \
    SLOT(put_EmailCC, BSTR value) \
    SLOT(get_EmailCCo, BSTR* value) \
    SLOT(put_EmailCCo, BSTR value) \
    SLOT(get_EmailDestinatario, BSTR* value) \
    SLOT(put_EmailDestinatario, BSTR value) \
    SLOT(get_EmailRemetente, BSTR* value) \
    SLOT(put_EmailRemetente, BSTR value) \
    SLOT(get_EmailMensagem, BSTR* value) \
    SLOT(put_EmailMensagem, BSTR value) \
    SLOT(get_EmailPorta, LONG* value) \
    SLOT(put_EmailPorta, LONG value) \
    SLOT(get_EmailSenha, BSTR* value) \
    SLOT(put_EmailSenha, BSTR value) \
    SLOT(get_EmailServidorSmtp, BSTR* value) \
    SLOT(put_EmailServidorSmtp, BSTR value) \
    SLOT(get_EmailUsuario, BSTR* value) \
    SLOT(put_EmailUsuario, BSTR value) \
    SLOT(get_IgnoreInvalidCertificates, VARIANT_BOOL* value) \
    SLOT(put_IgnoreInvalidCertificates, VARIANT_BOOL value) \
    SLOT(get_InscricaoMunicipal, BSTR* value) \
    SLOT(put_InscricaoMunicipal, BSTR value) \
    SLOT(get_Proxy, BSTR* value) \
    SLOT(put_Proxy, BSTR value) \
    SLOT(get_Senha, BSTR* value) \
    SLOT(put_Senha, BSTR value) \
    SLOT(get_TimeOut, LONG* value) \
    SLOT(put_TimeOut, LONG value) \
    SLOT(get_TipoCertificado, TipoCertificado* value) \
    SLOT(put_TipoCertificado, TipoCertificado value) \
    SLOT(get_Usuario, BSTR* value) \
    SLOT(put_Usuario, BSTR value) \
    /* The certificate names, one per line (CR LF); a put splits at line breaks. */ \
    SLOT(get_NomeCertificado, BSTR* value) \
    SLOT(put_NomeCertificado, BSTR value) \
    /* The names joined by "|". */ \
    SLOT(ListarCertificados, BSTR* result) \
    /* aAnexos: file paths separated by ";". */ \
    SLOT(EnviarEmail, BSTR aAnexos, VARIANT_BOOL* result) \
    SLOT(Imprimir, BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados, BSTR aNomeImpressora) \
    SLOT(VisualizarImpressao, BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados) \
    SLOT(EditarImpressao, BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados) \
    SLOT(ExportarImpressaoParaPDF, BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados, BSTR aDiretorioDestinoPDF) \
    SLOT(LoadConfig, BSTR aConfigFile) \
    SLOT(SaveConfig, BSTR aConfigFile) \
    SLOT(Enviar, BSTR aRq4, BSTR* result) \
    SLOT(Consultar, BSTR aNumeroNFSe, BSTR aNumeroRPS, BSTR aSerieRPS, BSTR aTipoRPS, BSTR aProtocolo, BSTR* result) \
    SLOT(get_Versao, BSTR* value) \
    SLOT(get_EmailTimeOut, LONG* value) \
    SLOT(put_EmailTimeOut, LONG value) \
    SLOT(get_ConexaoSegura, VARIANT_BOOL* value) \
    SLOT(put_ConexaoSegura, VARIANT_BOOL value) \
    SLOT(get_PinCode, BSTR* value) \
    SLOT(put_PinCode, BSTR value) \
    SLOT(get_CaminhoCertificado, BSTR* value) \
    SLOT(put_CaminhoCertificado, BSTR value) \
    SLOT(get_SenhaCertificado, BSTR* value) \
    SLOT(put_SenhaCertificado, BSTR value) \
    SLOT(get_DiretorioLogErro, BSTR* value) \
    SLOT(put_DiretorioLogErro, BSTR value) \
    SLOT(get_DiagnosticMode, VARIANT_BOOL* value) \
    SLOT(put_DiagnosticMode, VARIANT_BOOL value) \
    SLOT(get_SalvarLogsEmDisco, VARIANT_BOOL* value) \
    SLOT(put_SalvarLogsEmDisco, VARIANT_BOOL value) \
    SLOT(ConsultarNotasTomadas, BSTR aNomeCidade, BSTR aDocumentoTomador, BSTR aIMTomador, BSTR aDocumentoPrestadorConsulente, BSTR aIMPrestadorConsulente, BSTR aDataInicial, BSTR aDataFinal, BSTR aPagina, BSTR* result) \
    SLOT(get_HttpLibs, BSTR* value) \
    SLOT(put_HttpLibs, BSTR value) \
    SLOT(CancelarNota, BSTR aChaveCancelamento) \
    SLOT(get_ParametrosExtras, BSTR* value) \
    SLOT(put_ParametrosExtras, BSTR value) \
    SLOT(get_LogoTipoEmitente, BSTR* value) \
    SLOT(put_LogoTipoEmitente, BSTR value) \
    SLOT(get_Arquivos, BSTR* value) \
    SLOT(put_Arquivos, BSTR value) \
    /* Null before the first operation that produces returns. */ \
    SLOT(get_RetornoWS, IkvoListRet** value) \
    SLOT(get_RetornoWSNotasTomadas, IkvoListRetNotasTomadas** value) \
    SLOT(get_UltimoLogEnvio, BSTR* value) \
    SLOT(put_UltimoLogEnvio, BSTR value) \
    SLOT(get_UltimoLogResposta, BSTR* value) \
    SLOT(put_UltimoLogResposta, BSTR value) \
    SLOT0(AtualizarArquivos) \
    SLOT(RetornoJson, BSTR* result) \
    SLOT(RetornoJsonTomadas, BSTR* result) \
    SLOT(RetornoCSV, BSTR* result) \
    SLOT(RetornoCSVTomadas, BSTR* result) \
    SLOT(ConsultarCidadesHomologadas, BSTR* result) \
    SLOT(get_DiretorioXmlImpressao, BSTR* value) \
    SLOT(put_DiretorioXmlImpressao, BSTR value) \
    SLOT(GetVencimentoCertificado, DATE* result) \
    SLOT(get_DelimitadorDoCampoCSV, BSTR* value) \
    SLOT(put_DelimitadorDoCampoCSV, BSTR value) \
    SLOT(get_DelimitadorDaLinhaCSV, BSTR* value) \
    SLOT(put_DelimitadorDaLinhaCSV, BSTR value) \
    SLOT(get_EmailUseSecureBlackBox, VARIANT_BOOL* value) \
    SLOT(put_EmailUseSecureBlackBox, VARIANT_BOOL value) \
    SLOT(get_EmailQtdeTentativas, LONG* value) \
    SLOT(put_EmailQtdeTentativas, LONG value) \
    SLOT(get_EmailUseTLS, UseTLS* value) \
    SLOT(put_EmailUseTLS, UseTLS value) \
    SLOT(ConverterXmlToJson, BSTR aXmlNFSe, BSTR* result) \
    /* aOpcoes: AutoUpdaterNFSe bits. */ \
    SLOT(AtualizarVersao, BSTR aVersao, SHORT aOpcoes, VARIANT_BOOL* result) \
    SLOT(get_ModoAtualizarArquivos, ModoAtualizarArquivos* value) \
    SLOT(put_ModoAtualizarArquivos, ModoAtualizarArquivos value) \
    SLOT(get_RetornoLoteAssincronoLista, VARIANT_BOOL* value) \
    SLOT(put_RetornoLoteAssincronoLista, VARIANT_BOOL value)

#ifdef __cplusplus
// Declaration order decides the vtable position of a virtual function, so the slot lists must not
// be reordered. The names within a list must also stay distinct: two virtuals of the same name
// would be overloads, whose placement in the vtable can vary between compilers.
#define TRIVELA_CPP_SLOT_(Name, ...) virtual HRESULT Name(__VA_ARGS__) = 0;
// Entries without parameters have their own macro mainly for the C form, where an empty variadic
// part would leave a comma behind This. The C++ side mirrors it so that one slot list serves both
// languages; AtualizarArquivos is the entry that uses it.
#define TRIVELA_CPP_SLOT0_(Name) virtual HRESULT Name() = 0;
// Gives the property helpers above the slot macro of this language. They are invoked from the
// member lists, which pass along just a name and an identifier and so have no way to hand the slot
// macro through.
#define TRIVELA_SLOT_ TRIVELA_CPP_SLOT_
// Deriving from IDispatch puts its entries ahead of the interface's own. The destructor is
// protected and deliberately not virtual: a virtual one would add entries to the vtable and break
// the layout expected by C hosts, while a public one would allow delete through an interface
// pointer. Callers give an object back with Release.
#define TRIVELA_INTERFACE_(Name, SLOTS)                      \
    struct Name : IDispatch {                                \
        SLOTS(TRIVELA_CPP_SLOT_, TRIVELA_CPP_SLOT0_)         \
                                                             \
    protected:                                               \
        ~Name() = default;                                   \
    };
#else
// The object pointer, implicit in C++, is written out as the first argument here. TRIVELA_THIS_ is
// looked up at expansion, so it must name the interface being built at that moment; a stale value
// would give the entries the wrong object type.
#define TRIVELA_C_SLOT_(Name, ...) HRESULT (*Name)(TRIVELA_THIS_ * This, __VA_ARGS__);
// Ends the parameter list after This, which is what SLOT0 exists for: the macro above, given no
// further arguments, would expand to a parameter list ending in a comma.
#define TRIVELA_C_SLOT0_(Name) HRESULT (*Name)(TRIVELA_THIS_ * This);
// Same role as in the C++ branch: property pairs generated from the member lists become function
// pointers instead of virtual functions.
#define TRIVELA_SLOT_ TRIVELA_C_SLOT_
// Builds by hand the layout a C++ compiler gives such a class: an object that starts with a
// pointer to a table whose first entries are those of IDispatch. A C host calls
// p->lpVtbl->get_Status(p, &text), passing the object twice, once to find the table and once as
// This. The table is const because it is shared and not meant to be patched through an interface
// pointer.
#define TRIVELA_INTERFACE_(Name, SLOTS)                      \
    typedef struct Name##Vtbl {                              \
        TRIVELA_IDISPATCH_SLOTS(Name)                        \
        SLOTS(TRIVELA_C_SLOT_, TRIVELA_C_SLOT0_)             \
    } Name##Vtbl;                                            \
    struct Name {                                            \
        const Name##Vtbl* lpVtbl;                            \
    };
#endif

// Set and removed around each interface so that the C entries are typed with their own object. The
// C++ expansion does not use it. A new interface needs the same define, expand and undef sequence.
#define TRIVELA_THIS_ IkvoConverterX
// The slot list is passed by name and expands only inside TRIVELA_INTERFACE_, where the language's
// macros are supplied. C++ gets a struct with 36 pure virtual functions after those inherited; C
// gets IkvoConverterXVtbl and a struct holding lpVtbl.
TRIVELA_INTERFACE_(IkvoConverterX, TRIVELA_IKVOCONVERTERX_SLOTS)
#undef TRIVELA_THIS_
#define TRIVELA_THIS_ IkvoConverterXNotasTomadas
TRIVELA_INTERFACE_(IkvoConverterXNotasTomadas, TRIVELA_IKVOCONVERTERXNOTASTOMADAS_SLOTS)
#undef TRIVELA_THIS_
#define TRIVELA_THIS_ IkvoListRet
TRIVELA_INTERFACE_(IkvoListRet, TRIVELA_IKVOLISTRET_SLOTS)
#undef TRIVELA_THIS_
#define TRIVELA_THIS_ IkvoListRetNotasTomadas
TRIVELA_INTERFACE_(IkvoListRetNotasTomadas, TRIVELA_IKVOLISTRETNOTASTOMADAS_SLOTS)
#undef TRIVELA_THIS_
#define TRIVELA_THIS_ IkvoNFSeEvents
TRIVELA_INTERFACE_(IkvoNFSeEvents, TRIVELA_IKVONFSEEVENTS_SLOTS)
#undef TRIVELA_THIS_
#define TRIVELA_THIS_ IkvoNFSe
TRIVELA_INTERFACE_(IkvoNFSe, TRIVELA_IKVONFSE_SLOTS)
#undef TRIVELA_THIS_
