/*
 * Publishes the invoice API object FNFSe to automation clients. Each class builds a static table
 * from member names and signatures, through which a late-bound call reaches the same methods an
 * early-bound client calls directly. Property methods read and write FNFSe itself, so settings
 * have no second copy here. Operations convert BSTRs to UTF-8, call FNFSe, then rebuild FRetornoWS
 * or FRetornoWSNotasTomadas from the records it holds. Those lists are replaced whole, not edited,
 * so a list already handed to a client keeps its contents.
 */
#include "com/kvoTrivela.h"

#include <algorithm>
#include <iterator>

#include "foundation/kvoNFSeUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoTrivela {

using com::BstrToUtf8;
using com::ToVariantBool;

namespace {

// Certificate kinds: the API's ordinal gives the type library's value.
constexpr std::array<::TipoCertificado, 5> kTipoCertificadoCom = {
    ckMemoryX, ckLocalMachineX, ckFileX, ckActiveDirectoryX, ckSmartCardX};

// The plain taken-invoice record's texts in the interface's order (Xml is published as
// XmlImpressao; NextPage is no text).
using RNT = kvo::TconverterXNotasTomadas;
// The position is the contract: entry c is assigned to Textos[c], so RNT::Xml, at index 24, fills
// slot 24. Names are not compared anywhere, so two swapped entries would compile and publish each
// text under the other's name. A list shorter than kCount also compiles and leaves null member
// pointers at the end, which the copy loop in AtualizarRetornoWSNotasTomadas would then
// dereference. Change this list together with TCampoNotasTomadas.
constexpr std::array<std::string RNT::*, TCampoNotasTomadas::kCount> kCamposRegistroNotasTomadas = {
    &RNT::Status, &RNT::Motivo, &RNT::CNPJ, &RNT::InscricaoMunicipal, &RNT::SerieRps,
    &RNT::NumeroRps, &RNT::NumeroNFSe, &RNT::DataEmissaoNFSe, &RNT::CodVerificacao,
    &RNT::Situacao, &RNT::DataAutorizacao, &RNT::DataCancelamento, &RNT::ChaveCancelamento,
    &RNT::Tipo, &RNT::ValorServicos, &RNT::ValorDeducoes, &RNT::ValorPis, &RNT::ValorCofins,
    &RNT::ValorInss, &RNT::ValorIr, &RNT::ValorCsll, &RNT::AliquotaIss, &RNT::ValorIss,
    &RNT::IssRetido, &RNT::Xml, &RNT::CSV, &RNT::CodigoCidadeTomador, &RNT::EnderecoPrestador,
    &RNT::CodTributacaoMunicipio, &RNT::CepTomador, &RNT::CpfCnpjTomador, &RNT::NumeroTomador,
    &RNT::BairroPrestador, &RNT::RazaoSocialTomador, &RNT::CodigoCidadePrestador,
    &RNT::CodigoCNAE, &RNT::ComplementoTomador, &RNT::CepPrestador, &RNT::NumeroPrestador,
    &RNT::EnderecoTomador, &RNT::TelefoneTomador, &RNT::RazaoSocialPrestador,
    &RNT::DiscriminacaoServico, &RNT::InscMunicipalTomador, &RNT::CodigoCidadePrestacao,
    &RNT::ComplementoPrestador, &RNT::EmailTomador, &RNT::BairroTomador, &RNT::ItemListaServico,
    &RNT::NomeFantasiaPrestador, &RNT::NomeFantasiaTomador, &RNT::UfPrestador, &RNT::UfTomador,
    &RNT::OptanteSimples};

}  // namespace

// ---- dispatch tables ---------------------------------------------------------------------------

const com::DispatchTable<TconverterX>& TconverterX::Table() {
    namespace d = ::trivela::dispid::converterx;
// Turns one line of the member list into a get entry and a put entry; the closing comma lets the
// expansions follow one another in the array. Id goes unused because the dispatch id is looked up
// as d::Name.
#define KVO_ENTRY_(Name, Id) KVO_DISP_RW(TconverterX, d, Name),
    static constexpr com::DispatchMember<TconverterX> kMembers[] = {
        TRIVELA_IKVOCONVERTERX_MEMBERS(KVO_ENTRY_)};
#undef KVO_ENTRY_
    // The members and the table are static, so the reference returned below stays valid after the
    // function ends. Both are constexpr, so a signature that VariantSlot cannot map stops the
    // build instead of failing in a client's call.
    static constexpr com::DispatchTable<TconverterX> kTable(kMembers, kProgID);
    return kTable;
}

const com::DispatchTable<TconverterXNotasTomadas>& TconverterXNotasTomadas::Table() {
    namespace d = ::trivela::dispid::converterxnotastomadas;
// The member list takes two macros, one per group of members. Passing the same one twice gives
// both groups a get and a put entry.
#define KVO_ENTRY_(Name, Id) KVO_DISP_RW(TconverterXNotasTomadas, d, Name),
    static constexpr com::DispatchMember<TconverterXNotasTomadas> kMembers[] = {
        TRIVELA_IKVOCONVERTERXNOTASTOMADAS_MEMBERS(KVO_ENTRY_, KVO_ENTRY_)};
#undef KVO_ENTRY_
    static constexpr com::DispatchTable<TconverterXNotasTomadas> kTable(kMembers, kProgID);
    return kTable;
}

// Count and Items are published as methods, not as properties. Their trailing pointer becomes the
// call's result: Count takes no argument and yields a VT_I4, Items takes one VT_I4 index and
// yields a VT_DISPATCH that carries the reference added by ItemAt.
const com::DispatchTable<TListaRetornoWS>& TListaRetornoWS::Table() {
    namespace d = ::trivela::dispid::listret;
    static constexpr com::DispatchMember<TListaRetornoWS> kMembers[] = {
        KVO_DISP_METHOD(TListaRetornoWS, d, Count), KVO_DISP_METHOD(TListaRetornoWS, d, Items)};
    static constexpr com::DispatchTable<TListaRetornoWS> kTable(kMembers, kProgID);
    return kTable;
}

const com::DispatchTable<TListaRetornoWSNotasTomadas>& TListaRetornoWSNotasTomadas::Table() {
    namespace d = ::trivela::dispid::listret;
    // The ids come from the same listret namespace as in TListaRetornoWS, so Count and Items have
    // the same numbers in both lists. NextPage exists only here and has no put entry, which makes
    // it read-only for clients.
    static constexpr com::DispatchMember<TListaRetornoWSNotasTomadas> kMembers[] = {
        KVO_DISP_METHOD(TListaRetornoWSNotasTomadas, d, Count),
        KVO_DISP_METHOD(TListaRetornoWSNotasTomadas, d, Items),
        KVO_DISP_GET(TListaRetornoWSNotasTomadas, d, NextPage)};
    static constexpr com::DispatchTable<TListaRetornoWSNotasTomadas> kTable(kMembers, kProgID);
    return kTable;
}

namespace {

// aOpcoes is a 16-bit integer, which the signature-built entries would read as a Boolean.
constexpr com::DispatchMember<TkvoTrivela> AtualizarVersaoEntry() {
    // The argument count and the type list must agree with the indexes used in the lambda. VT_I2
    // keeps the option bits apart: converting 3 to VT_BOOL would give -1, which has every bit set.
    return {"AtualizarVersao", ::trivela::dispid::nfse::AtualizarVersao,
            com::DispatchKind::Method, 2, {VT_BSTR, VT_I2},
            [](TkvoTrivela& self, VARIANT* args, VARIANT* result) {
                VARIANT_BOOL ok = VARIANT_FALSE;
                const HRESULT hr = self.AtualizarVersao(args[0].bstrVal, args[1].iVal, &ok);
                // As in DispatchCall::Invoke, the result VARIANT is written only on success; on
                // failure the caller gets just the code.
                if (SUCCEEDED(hr)) result->vt = VT_BOOL, result->boolVal = ok;
                return hr;
            }};
}

}  // namespace

const com::DispatchTable<TkvoTrivela>& TkvoTrivela::Table() {
    namespace d = ::trivela::dispid::nfse;
    using T = TkvoTrivela;
    // An RW row needs get_ and put_ methods of exactly that name, a GET row only the getter, and
    // each needs an id of that name in d. Whether a method returns a value is read from its last
    // parameter: the BSTR* of Enviar becomes the result, while the final BSTR of EditarImpressao
    // is counted as a third input. A new method whose last input is some other pointer type would
    // be misread as returning a value, so it needs an entry of its own, as AtualizarVersao has.
    static constexpr com::DispatchMember<T> kMembers[] = {
        KVO_DISP_RW(T, d, Ambiente), KVO_DISP_RW(T, d, Cidade), KVO_DISP_RW(T, d, CNPJ),
        KVO_DISP_RW(T, d, DiretorioLog), KVO_DISP_RW(T, d, EmailAssunto),
        KVO_DISP_RW(T, d, EmailAutenticacao), KVO_DISP_RW(T, d, EmailCC),
        KVO_DISP_RW(T, d, EmailCCo), KVO_DISP_RW(T, d, EmailDestinatario),
        KVO_DISP_RW(T, d, EmailRemetente), KVO_DISP_RW(T, d, EmailMensagem),
        KVO_DISP_RW(T, d, EmailPorta), KVO_DISP_RW(T, d, EmailSenha),
        KVO_DISP_RW(T, d, EmailServidorSmtp), KVO_DISP_RW(T, d, EmailUsuario),
        KVO_DISP_RW(T, d, IgnoreInvalidCertificates), KVO_DISP_RW(T, d, InscricaoMunicipal),
        KVO_DISP_RW(T, d, Proxy), KVO_DISP_RW(T, d, Senha), KVO_DISP_RW(T, d, TimeOut),
        KVO_DISP_RW(T, d, TipoCertificado), KVO_DISP_RW(T, d, Usuario),
        KVO_DISP_RW(T, d, NomeCertificado), KVO_DISP_METHOD(T, d, ListarCertificados),
        KVO_DISP_METHOD(T, d, EnviarEmail), KVO_DISP_METHOD(T, d, Imprimir),
        KVO_DISP_METHOD(T, d, VisualizarImpressao), KVO_DISP_METHOD(T, d, EditarImpressao),
        KVO_DISP_METHOD(T, d, ExportarImpressaoParaPDF), KVO_DISP_METHOD(T, d, LoadConfig),
        KVO_DISP_METHOD(T, d, SaveConfig), KVO_DISP_METHOD(T, d, Enviar),
        KVO_DISP_METHOD(T, d, Consultar), KVO_DISP_GET(T, d, Versao),
        KVO_DISP_RW(T, d, EmailTimeOut), KVO_DISP_RW(T, d, ConexaoSegura),
        KVO_DISP_RW(T, d, PinCode), KVO_DISP_RW(T, d, CaminhoCertificado),
        KVO_DISP_RW(T, d, SenhaCertificado), KVO_DISP_RW(T, d, DiretorioLogErro),
        KVO_DISP_RW(T, d, DiagnosticMode), KVO_DISP_RW(T, d, SalvarLogsEmDisco),
        KVO_DISP_METHOD(T, d, ConsultarNotasTomadas), KVO_DISP_RW(T, d, HttpLibs),
        KVO_DISP_METHOD(T, d, CancelarNota), KVO_DISP_RW(T, d, ParametrosExtras),
        KVO_DISP_RW(T, d, LogoTipoEmitente), KVO_DISP_RW(T, d, Arquivos),
        KVO_DISP_GET(T, d, RetornoWS), KVO_DISP_GET(T, d, RetornoWSNotasTomadas),
        KVO_DISP_RW(T, d, UltimoLogEnvio), KVO_DISP_RW(T, d, UltimoLogResposta),
        KVO_DISP_METHOD(T, d, AtualizarArquivos), KVO_DISP_METHOD(T, d, RetornoJson),
        KVO_DISP_METHOD(T, d, RetornoJsonTomadas), KVO_DISP_METHOD(T, d, RetornoCSV),
        KVO_DISP_METHOD(T, d, RetornoCSVTomadas),
        KVO_DISP_METHOD(T, d, ConsultarCidadesHomologadas),
        KVO_DISP_RW(T, d, DiretorioXmlImpressao), KVO_DISP_METHOD(T, d, GetVencimentoCertificado),
        KVO_DISP_RW(T, d, DelimitadorDoCampoCSV), KVO_DISP_RW(T, d, DelimitadorDaLinhaCSV),
        KVO_DISP_RW(T, d, EmailUseSecureBlackBox), KVO_DISP_RW(T, d, EmailQtdeTentativas),
        KVO_DISP_RW(T, d, EmailUseTLS), KVO_DISP_METHOD(T, d, ConverterXmlToJson),
        AtualizarVersaoEntry(), KVO_DISP_RW(T, d, ModoAtualizarArquivos),
        KVO_DISP_RW(T, d, RetornoLoteAssincronoLista)};
    static constexpr com::DispatchTable<T> kTable(kMembers, kProgID);
    return kTable;
}

// ---- return lists ------------------------------------------------------------------------------

namespace {

// Shared by both lists. Valid indexes run from 0 to size - 1: with two items, 0 and 1 succeed,
// while -1 and 2 fail and leave *result null. On success the caller owns the added reference and
// must release it; the list keeps its own, so the item outlives whichever of the two lets go
// first.
template <class I, class V>
HRESULT ItemAt(const V& items, LONG aIndex, I** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    // Not an automation object: a bad index is a bare E_UNEXPECTED.
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= items.size()) return E_UNEXPECTED;
    *result = items[static_cast<size_t>(aIndex)].Get();
    (*result)->AddRef();
    return S_OK;
}

}  // namespace

// The count is the upper bound, exclusive, for the index passed to Items. It is fixed once the
// list is published, because a refresh builds another list object.
HRESULT TListaRetornoWS::Count(LONG* result) {
    if (!result) return E_POINTER;
    *result = static_cast<LONG>(FItems.size());
    return S_OK;
}

HRESULT TListaRetornoWS::Items(LONG aIndex, IkvoConverterX** result) {
    return ItemAt(FItems, aIndex, result);
}

HRESULT TListaRetornoWSNotasTomadas::Count(LONG* result) {
    if (!result) return E_POINTER;
    *result = static_cast<LONG>(FItems.size());
    return S_OK;
}

HRESULT TListaRetornoWSNotasTomadas::Items(LONG aIndex, IkvoConverterXNotasTomadas** result) {
    return ItemAt(FItems, aIndex, result);
}

// Reports the flag that AtualizarRetornoWSNotasTomadas stored when it built this list, so it
// belongs to the same query as the items and does not follow later ones. True becomes
// VARIANT_TRUE, which is -1, not 1.
HRESULT TListaRetornoWSNotasTomadas::get_NextPage(VARIANT_BOOL* value) {
    if (!value) return E_POINTER;
    *value = ToVariantBool(FNextPage);
    return S_OK;
}

// ---- kvoTrivela --------------------------------------------------------------------------------

TkvoTrivela::TkvoTrivela() : FNFSe(std::make_unique<TkvoNFSe>()) {
    // Defaults that hold until a client sets the matching property. The three directories are
    // relative paths with a closing backslash. FRetornoWS and FRetornoWSNotasTomadas get no value
    // here, so their getters return null at first.
    FNFSe->SetArquivos("Arquivos\\");
    FNFSe->SetDiretorioLog("Log\\");
    FNFSe->SetDiretorioXmlImpressao("XmlImpressao\\");
    FNFSe->EmailSettings().SetTimeOut(30000);
}

// Fixes the order of release: the published lists first, the API object last, whatever the order
// in which the members are declared. Reset drops only this object's reference, so a list still
// held by a client lives on.
TkvoTrivela::~TkvoTrivela() {
    FRetornoWS.Reset();
    FRetornoWSNotasTomadas.Reset();
    FNFSe.reset();
}

// Rebuilds the published list from the records FNFSe holds now. Callers run it inside the function
// they pass to Run or GetText, since creating objects and assigning texts can throw.
void TkvoTrivela::AtualizarRetornoWS() {
    com::ComPtr<TListaRetornoWS> lista = TListaRetornoWS::New();
    for (int i = 0; i < FNFSe->RetornoWS.Count(); ++i) {
        const kvo::TconverterX& r = FNFSe->RetornoWS.Items(i);
        com::ComPtr<TconverterX> item = TconverterX::New();
// Pairs the two sides by name: interface member Name takes its text from the record field of the
// same name and goes to slot cName. A member added to the list without such a field or slot does
// not compile, so no order has to be kept by hand as it does for the taken invoices.
#define KVO_COPIA_(Name, Id) item->Textos[TCampoConverterX::c##Name] = r.Name;
        TRIVELA_IKVOCONVERTERX_MEMBERS(KVO_COPIA_)
#undef KVO_COPIA_
        lista->Add(com::ComPtr<IkvoConverterX>::Attach(item.Detach()));
    }
    // Assigned only once the list is complete. If anything above throws, FRetornoWS still holds
    // the previous list and not a half-filled one.
    FRetornoWS = std::move(lista);
}

// Counterpart of AtualizarRetornoWS for taken invoices, with the same build-then-replace order. It
// differs in carrying the paging flag and in copying by position instead of by name.
void TkvoTrivela::AtualizarRetornoWSNotasTomadas() {
    com::ComPtr<TListaRetornoWSNotasTomadas> lista = TListaRetornoWSNotasTomadas::New();
    lista->SetNextPage(FNFSe->RetornoWSNotasTomadas.NextPage());
    for (int i = 0; i < FNFSe->RetornoWSNotasTomadas.Count(); ++i) {
        const kvo::TconverterXNotasTomadas& r = FNFSe->RetornoWSNotasTomadas.Items(i);
        com::ComPtr<TconverterXNotasTomadas> item = TconverterXNotasTomadas::New();
        // Goes by index because the interface's names and the record's differ in one place,
        // XmlImpressao against Xml. Slot c of the item and entry c of the table must mean the same
        // field.
        for (size_t c = 0; c < kCamposRegistroNotasTomadas.size(); ++c)
            item->Textos[c] = r.*kCamposRegistroNotasTomadas[c];
        // Detach gives up the item's reference and Attach takes it over under the interface type,
        // so the count stays as it is and the list becomes the owner.
        lista->Add(com::ComPtr<IkvoConverterXNotasTomadas>::Attach(item.Detach()));
    }
    FRetornoWSNotasTomadas = std::move(lista);
}

// Text properties: the API object's property of the same name.
#define KVO_TEXT_(Name, Get, Set)                                                       \
    HRESULT TkvoTrivela::get_##Name(BSTR* v) { return GetText(v, [&] { return Get; }); } \
    HRESULT TkvoTrivela::put_##Name(BSTR v) {                                           \
        return Run([&] { Set(BstrToUtf8(v)); });                                        \
    }
// For properties whose interface name equals the API's: Cidade reads FNFSe->Cidade() and writes
// FNFSe->SetCidade.
#define KVO_API_TEXT_(Name) KVO_TEXT_(Name, FNFSe->Name(), FNFSe->Set##Name)
// For e-mail properties, where the second argument is the name within EmailSettings. EmailAssunto
// maps to Assunto and SetAssunto, but EmailDestinatario and EmailRemetente keep their prefix
// there, so the name cannot be derived by cutting off "Email".
#define KVO_EMAIL_TEXT_(Name, Prop) \
    KVO_TEXT_(Name, FNFSe->EmailSettings().Prop(), FNFSe->EmailSettings().Set##Prop)
// Each row defines both methods of one property; to be reachable by name it also needs its
// KVO_DISP_RW row in Table(). NomeCertificado, at the end, is held as a list of lines, so it is
// joined with CR LF for reading and split again by SetText on writing.
KVO_API_TEXT_(Cidade)
KVO_API_TEXT_(CNPJ)
KVO_API_TEXT_(DiretorioLog)
KVO_API_TEXT_(InscricaoMunicipal)
KVO_API_TEXT_(Proxy)
KVO_API_TEXT_(Senha)
KVO_API_TEXT_(Usuario)
KVO_API_TEXT_(CaminhoCertificado)
KVO_API_TEXT_(SenhaCertificado)
KVO_API_TEXT_(DiretorioLogErro)
KVO_API_TEXT_(PinCode)
KVO_API_TEXT_(HttpLibs)
KVO_API_TEXT_(ParametrosExtras)
KVO_API_TEXT_(LogoTipoEmitente)
KVO_API_TEXT_(Arquivos)
KVO_API_TEXT_(UltimoLogEnvio)
KVO_API_TEXT_(UltimoLogResposta)
KVO_API_TEXT_(DiretorioXmlImpressao)
KVO_API_TEXT_(DelimitadorDoCampoCSV)
KVO_API_TEXT_(DelimitadorDaLinhaCSV)
KVO_EMAIL_TEXT_(EmailAssunto, Assunto)
KVO_EMAIL_TEXT_(EmailCC, CC)
KVO_EMAIL_TEXT_(EmailCCo, CCo)
KVO_EMAIL_TEXT_(EmailDestinatario, EmailDestinatario)
KVO_EMAIL_TEXT_(EmailRemetente, EmailRemetente)
KVO_EMAIL_TEXT_(EmailMensagem, Mensagem)
KVO_EMAIL_TEXT_(EmailSenha, Senha)
KVO_EMAIL_TEXT_(EmailServidorSmtp, ServidorSmtp)
KVO_EMAIL_TEXT_(EmailUsuario, Usuario)
KVO_TEXT_(NomeCertificado, rtl::JoinStrings(FNFSe->NomeCertificado().Lines(), "\r\n"),
          FNFSe->NomeCertificado().SetText)
#undef KVO_EMAIL_TEXT_
#undef KVO_API_TEXT_
#undef KVO_TEXT_

// Value properties: Get converts to the interface's type, Set applies the interface's value.
#define KVO_VALUE_(Name, Type, Get, Set)                                                  \
    HRESULT TkvoTrivela::get_##Name(Type* v) {                                             \
        if (!v) return E_POINTER;                                                          \
        return Run([&] { *v = Get; });                                                     \
    }                                                                                      \
    HRESULT TkvoTrivela::put_##Name(Type v) { return Run([&] { Set; }); }
#define KVO_BOOL_(Name, Get, Set) KVO_VALUE_(Name, VARIANT_BOOL, ToVariantBool(Get), Set(v != 0))
KVO_BOOL_(IgnoreInvalidCertificates, FNFSe->IgnoreInvalidCertificates(),
          FNFSe->SetIgnoreInvalidCertificates)
KVO_BOOL_(ConexaoSegura, FNFSe->ConexaoSegura(), FNFSe->SetConexaoSegura)
KVO_BOOL_(DiagnosticMode, FNFSe->DiagnosticMode(), FNFSe->SetDiagnosticMode)
KVO_BOOL_(SalvarLogsEmDisco, FNFSe->SalvarLogsEmDisco(), FNFSe->SetSalvarLogsEmDisco)
KVO_BOOL_(RetornoLoteAssincronoLista, FNFSe->RetornoLoteAssincronoLista(),
          FNFSe->SetRetornoLoteAssincronoLista)
KVO_BOOL_(EmailAutenticacao, FNFSe->EmailSettings().Autenticacao(),
          FNFSe->EmailSettings().SetAutenticacao)
KVO_BOOL_(EmailUseSecureBlackBox, FNFSe->EmailSettings().UseSecureBlackBox(),
          FNFSe->EmailSettings().SetUseSecureBlackBox)
KVO_VALUE_(TimeOut, LONG, FNFSe->TimeOut(), FNFSe->SetTimeOut(v))
KVO_VALUE_(EmailPorta, LONG, FNFSe->EmailSettings().Porta(), FNFSe->EmailSettings().SetPorta(v))
KVO_VALUE_(EmailTimeOut, LONG, FNFSe->EmailSettings().TimeOut(),
           FNFSe->EmailSettings().SetTimeOut(v))
KVO_VALUE_(EmailQtdeTentativas, LONG, FNFSe->EmailSettings().QtdeTentativasEmail(),
           FNFSe->EmailSettings().SetQtdeTentativasEmail(v))
KVO_VALUE_(EmailUseTLS, ::UseTLS, static_cast<::UseTLS>(FNFSe->EmailSettings().UseTLS()),
           FNFSe->EmailSettings().SetUseTLS(static_cast<int>(v)))
// Enumerations: a value outside the type library's enumeration is ignored.
KVO_VALUE_(Ambiente, ::Ambiente, FNFSe->Ambiente() == kvo::akProducao ? ::akProducao : ::akHomologacao,
           if (v == ::akProducao) FNFSe->SetAmbiente(kvo::akProducao);
           else if (v == ::akHomologacao) FNFSe->SetAmbiente(kvo::akHomologacao))
KVO_VALUE_(TipoCertificado, ::TipoCertificado,
           kTipoCertificadoCom[static_cast<size_t>(FNFSe->TipoCertificado())],
           const auto* at = std::find(kTipoCertificadoCom.begin(), kTipoCertificadoCom.end(), v);
           if (at != kTipoCertificadoCom.end()) FNFSe->SetTipoCertificado(
               static_cast<TCertificadoKind>(std::distance(kTipoCertificadoCom.begin(), at))))
KVO_VALUE_(ModoAtualizarArquivos, ::ModoAtualizarArquivos,
           static_cast<::ModoAtualizarArquivos>(FNFSe->ModoAtualizarArquivos()),
           if (v == ::mkParcial || v == ::mkCompleto)
               FNFSe->SetModoAtualizarArquivos(static_cast<TModoAtualizarArquivosKind>(v)))
#undef KVO_BOOL_
#undef KVO_VALUE_

HRESULT TkvoTrivela::get_Versao(BSTR* value) {
    return GetText(value, [&] { return FNFSe->Versao(); });
}

// The API fills a string list, and the client receives one text with the entries separated by "|":
// two certificates A and B arrive as A|B, and an empty list gives an empty text.
HRESULT TkvoTrivela::ListarCertificados(BSTR* result) {
    return GetText(result, [&] {
        rtl::TStringList lista;
        FNFSe->ListarCertificados(lista);
        return rtl::JoinStrings(lista.Lines(), "|");
    });
}

HRESULT TkvoTrivela::EnviarEmail(BSTR aAnexos, VARIANT_BOOL* result) {
    // Checked before Run because both the next line and the function body write through the
    // pointer. Presetting VARIANT_FALSE gives the caller a defined value even when the call fails.
    if (!result) return E_POINTER;
    *result = VARIANT_FALSE;
    return Run([&] {
        rtl::TStringList anexos;
        // Quotes are removed before the split, so quoted and bare paths give the same list:
        // "C:\a.pdf";"C:\b.pdf" becomes C:\a.pdf and C:\b.pdf. A semicolon separates paths even
        // between quotes, so a path that contains one cannot be passed.
        const std::string texto = rtl::StringReplace(BstrToUtf8(aAnexos), "\"", "", rtl::rfReplaceAll);
        for (const std::string& anexo : SplitText(texto, ";")) anexos.Add(anexo);
        *result = ToVariantBool(FNFSe->EnviarEmail(anexos));
    });
}

// All four texts are inputs. The last parameter is a plain BSTR, so the dispatch entry has no
// result and success or failure shows only in the HRESULT. The same holds for the other printing
// methods below.
HRESULT TkvoTrivela::Imprimir(BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados,
                              BSTR aNomeImpressora) {
    return Run([&] {
        FNFSe->Imprimir(BstrToUtf8(aXmlNFSe), BstrToUtf8(aXmlRPS), BstrToUtf8(aCamposCustomizados),
                        BstrToUtf8(aNomeImpressora));
    });
}

HRESULT TkvoTrivela::VisualizarImpressao(BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados) {
    return Run([&] {
        FNFSe->VisualizarImpressao(BstrToUtf8(aXmlNFSe), BstrToUtf8(aXmlRPS),
                                   BstrToUtf8(aCamposCustomizados));
    });
}

HRESULT TkvoTrivela::EditarImpressao(BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados) {
    return Run([&] {
        FNFSe->EditarImpressao(BstrToUtf8(aXmlNFSe), BstrToUtf8(aXmlRPS),
                               BstrToUtf8(aCamposCustomizados));
    });
}

HRESULT TkvoTrivela::ExportarImpressaoParaPDF(BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados,
                                              BSTR aDiretorioDestinoPDF) {
    return Run([&] {
        FNFSe->ExportarImpressaoParaPDF(BstrToUtf8(aXmlNFSe), BstrToUtf8(aXmlRPS),
                                        BstrToUtf8(aCamposCustomizados),
                                        BstrToUtf8(aDiretorioDestinoPDF));
    });
}

// Settings are read from FNFSe at each property call, so values it loads here show up in the
// getters at once. The published return lists are left as they are.
HRESULT TkvoTrivela::LoadConfig(BSTR aConfigFile) {
    return Run([&] { FNFSe->LoadConfig(BstrToUtf8(aConfigFile)); });
}

HRESULT TkvoTrivela::SaveConfig(BSTR aConfigFile) {
    return Run([&] { FNFSe->SaveConfig(BstrToUtf8(aConfigFile)); });
}

HRESULT TkvoTrivela::Enviar(BSTR aRq4, BSTR* result) {
    return GetText(result, [&] {
        // The order matters: the call has to finish before its records can be copied, and its text
        // is kept in a local meanwhile. If Enviar throws, the refresh is skipped and RetornoWS
        // still shows the list from before the call.
        std::string texto = FNFSe->Enviar(BstrToUtf8(aRq4));
        AtualizarRetornoWS();
        return texto;
    });
}

HRESULT TkvoTrivela::Consultar(BSTR aNumeroNFSe, BSTR aNumeroRPS, BSTR aSerieRPS, BSTR aTipoRPS,
                               BSTR aProtocolo, BSTR* result) {
    return GetText(result, [&] {
        std::string texto = FNFSe->Consultar(BstrToUtf8(aNumeroNFSe), BstrToUtf8(aNumeroRPS),
                                             BstrToUtf8(aSerieRPS), BstrToUtf8(aTipoRPS),
                                             BstrToUtf8(aProtocolo));
        // Same order as in Enviar. Both publish through FRetornoWS, so a query replaces the list
        // left by an earlier submission.
        AtualizarRetornoWS();
        return texto;
    });
}

// Takes eight inputs, which kMaxDispatchArgs must cover: Types() is evaluated at compile time, so
// an index past the array would break the build.
HRESULT TkvoTrivela::ConsultarNotasTomadas(BSTR aNomeCidade, BSTR aDocumentoTomador,
                                           BSTR aIMTomador, BSTR aDocumentoPrestadorConsulente,
                                           BSTR aIMPrestadorConsulente, BSTR aDataInicial,
                                           BSTR aDataFinal, BSTR aPagina, BSTR* result) {
    return GetText(result, [&] {
        std::string texto = FNFSe->ConsultarNotasTomadas(
            BstrToUtf8(aNomeCidade), BstrToUtf8(aDocumentoTomador), BstrToUtf8(aIMTomador),
            BstrToUtf8(aDocumentoPrestadorConsulente), BstrToUtf8(aIMPrestadorConsulente),
            BstrToUtf8(aDataInicial), BstrToUtf8(aDataFinal), BstrToUtf8(aPagina));
        // Replaces only the list of taken invoices; RetornoWS keeps what the last Enviar,
        // Consultar or CancelarNota left there.
        AtualizarRetornoWSNotasTomadas();
        return texto;
    });
}

// Returns no text of its own. The client looks for the outcome in RetornoWS, which is why the list
// is rebuilt here too.
HRESULT TkvoTrivela::CancelarNota(BSTR aChaveCancelamento) {
    return Run([&] {
        FNFSe->CancelarNota(BstrToUtf8(aChaveCancelamento));
        AtualizarRetornoWS();
    });
}

// Null with S_OK is a normal answer, since the list does not exist until a call such as Enviar,
// Consultar or RetornoJson has built one. Otherwise the caller owns the added reference. Two reads
// with no refresh between them return the same object.
HRESULT TkvoTrivela::get_RetornoWS(IkvoListRet** value) {
    if (!value) return E_POINTER;
    *value = FRetornoWS.Get();
    if (*value) (*value)->AddRef();
    return S_OK;
}

// Follows the same rule as get_RetornoWS; the list first appears after ConsultarNotasTomadas,
// RetornoJsonTomadas or RetornoCSVTomadas.
HRESULT TkvoTrivela::get_RetornoWSNotasTomadas(IkvoListRetNotasTomadas** value) {
    if (!value) return E_POINTER;
    *value = FRetornoWSNotasTomadas.Get();
    if (*value) (*value)->AddRef();
    return S_OK;
}

HRESULT TkvoTrivela::AtualizarArquivos() { return Run([&] { FNFSe->AtualizarArquivos(); }); }

HRESULT TkvoTrivela::RetornoJson(BSTR* result) {
    return GetText(result, [&] {
        // Here the refresh comes before the API call, so RetornoWS is rebuilt from the records
        // held at that moment even if producing the text then fails. Every call publishes a new
        // list object, so a client that kept the old one must read RetornoWS again to see the new
        // one.
        AtualizarRetornoWS();
        return FNFSe->RetornoJson();
    });
}

HRESULT TkvoTrivela::RetornoCSV(BSTR* result) {
    return GetText(result, [&] {
        AtualizarRetornoWS();
        return FNFSe->RetornoCSV();
    });
}

// Works like RetornoJson, but on the taken invoices: it rebuilds FRetornoWSNotasTomadas and leaves
// FRetornoWS untouched.
HRESULT TkvoTrivela::RetornoJsonTomadas(BSTR* result) {
    return GetText(result, [&] {
        AtualizarRetornoWSNotasTomadas();
        return FNFSe->RetornoJsonTomadas();
    });
}

HRESULT TkvoTrivela::RetornoCSVTomadas(BSTR* result) {
    return GetText(result, [&] {
        AtualizarRetornoWSNotasTomadas();
        return FNFSe->RetornoCSVTomadas();
    });
}

HRESULT TkvoTrivela::ConsultarCidadesHomologadas(BSTR* result) {
    return GetText(result, [&] { return FNFSe->ConsultarCidadesHomologadas(); });
}

// A failed call leaves 0, which as a DATE means 30 December 1899, so clients must check the
// HRESULT before using the date. Through the dispatch table a failure sets no result at all.
HRESULT TkvoTrivela::GetVencimentoCertificado(DATE* result) {
    if (!result) return E_POINTER;
    *result = 0;
    return Run([&] { *result = FNFSe->GetVencimentoCertificado(); });
}

// Converts the XML passed in and refreshes neither return list, unlike RetornoJson, which works on
// the records FNFSe holds.
HRESULT TkvoTrivela::ConverterXmlToJson(BSTR aXmlNFSe, BSTR* result) {
    return GetText(result, [&] { return FNFSe->ConverterXmlToJson(BstrToUtf8(aXmlNFSe)); });
}

// Translates the interface's bit mask into the API's option set. Flags can be combined, 0 gives an
// empty set, and bits other than the three tested are ignored.
HRESULT TkvoTrivela::AtualizarVersao(BSTR aVersao, SHORT aOpcoes, VARIANT_BOOL* result) {
    if (!result) return E_POINTER;
    *result = VARIANT_FALSE;
    return Run([&] {
        TAutoUpdaterNFSeOptions opcoes;
        // The global enumerator is the type library's bit, and the one in kvo with the same name
        // is the API's set element; the qualifiers keep them apart. A new option needs a line of
        // its own here.
        if (aOpcoes & ::auNFSeReiniciarAplicacao) opcoes.insert(kvo::auNFSeReiniciarAplicacao);
        if (aOpcoes & ::auNFSeNaoAtualizarRTMs) opcoes.insert(kvo::auNFSeNaoAtualizarRTMs);
        if (aOpcoes & ::auNFSeNaoMostrarProgresso) opcoes.insert(kvo::auNFSeNaoMostrarProgresso);
        *result = ToVariantBool(FNFSe->AtualizarVersao(BstrToUtf8(aVersao), opcoes));
    });
}

}  // namespace kvo::kvoTrivela
