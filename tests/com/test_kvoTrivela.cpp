// The server seen from a host: registration, creation by ProgID and CLSID, every property
// through the vtable and through IDispatch, failures with error information, return lists,
// unload counting and LoadConfig.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/fake_municipality.h"
#include "support/test_pki.h"
#include "trivela/trivela.h"

namespace {

using kvo::com::BstrToUtf8;
using kvo::com::ComPtr;
using kvo::com::Utf8ToBstr;
namespace fs = std::filesystem;

// A BSTR owned by the test.
struct Bstr {
    BSTR b = nullptr;
    // Takes UTF-8 and allocates the BSTR through the server's own conversion helper, so accented
    // text in the tests crosses the ABI as UTF-16.
    explicit Bstr(std::string_view text) : b(Utf8ToBstr(text)) {}
    Bstr() = default;
    // SysFreeString accepts null, so a default-constructed Bstr that was never filled is destroyed
    // without a check.
    ~Bstr() { SysFreeString(b); }
    // A copy would hold the same pointer and free it a second time.
    Bstr(const Bstr&) = delete;
    // An [out] argument: what it held before is freed, as a COM caller does.
    BSTR* Out() {
        SysFreeString(b);
        b = nullptr;
        return &b;
    }
    // Returns an independent UTF-8 copy, which stays valid after Out() or the destructor frees the
    // BSTR.
    std::string Text() const { return BstrToUtf8(b); }
};

// Fixture that plays a COM host. The suite registers the library once in a temporary folder; each
// test then initialises COM, creates an object through its ProgID and holds it by two interfaces,
// obj_ for vtable calls and disp_ for late-bound ones. The helpers below wrap IDispatch so that a
// test can write on one path and read on the other.
class TrivelaHost : public ::testing::Test {
protected:
    // Runs once per suite, so the derived TrivelaFluxos goes through it again after this suite's
    // teardown has removed the folder. The process id keeps parallel runs of the binary in
    // separate folders.
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::temp_directory_path() / ("trivela-com-" + std::to_string(::getpid())));
        fs::create_directories(*dir_);
        // Both variables are set before the library is loaded and before any COM call, so that
        // registration and lookup use the test folder and not the user's own.
        setenv("TRIVELA_COM_REGISTRY", (*dir_ / "registry").c_str(), 1);
        setenv("XDG_CACHE_HOME", (*dir_ / "cache").c_str(), 1);
        // Loaded by hand only to reach DllRegisterServer, as a registration tool does. The handle
        // is closed again below, so the tests obtain their objects through the COM lookup and not
        // through this handle.
        void* lib = dlopen(TRIVELA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
        dlclose(lib);
    }
    static void TearDownTestSuite() {
        // The folder holds the registry, the cache and every file the tests made, so nothing is
        // left for the next suite that creates the same path.
        fs::remove_all(*dir_);
        delete dir_;
    }
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        CLSID clsid{};
        // The ProgID has to resolve through what DllRegisterServer wrote; comparing the result
        // with the compiled CLSID shows that both names lead to the same class.
        ASSERT_EQ(CLSIDFromProgID(u"Trivela.kvoTrivela", &clsid), S_OK);
        ASSERT_EQ(clsid, CLSID_kvoTrivela);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IkvoNFSe, obj_.PutVoid()),
                  S_OK);
        // A second interface of the same object, not a second object: a property put through obj_
        // is therefore visible through disp_.
        ASSERT_EQ(obj_->QueryInterface(IID_IDispatch, disp_.PutVoid()), S_OK);
    }
    void TearDown() override {
        // Both references go before CoUninitialize. Left to the fixture's destructor, they would
        // be released after COM had been shut down for the thread.
        disp_.Reset();
        obj_.Reset();
        CoUninitialize();
    }

    // Late-bound call with the arguments in their natural order. Returns the HRESULT of
    // IDispatch::Invoke untouched, so that tests can check refusals too; ex may be null when the
    // caller does not need the exception details.
    HRESULT Invoke(DISPID id, WORD flags, std::initializer_list<VARIANT> args, VARIANT* result,
                   EXCEPINFO* ex = nullptr) {
        std::vector<VARIANT> rev(args.begin(), args.end());
        // DISPPARAMS carries the arguments last to first: a call with (a, b, c) must be passed as
        // c, b, a.
        std::reverse(rev.begin(), rev.end());
        // A property put has to name its new value with DISPID_PROPERTYPUT. The named-argument
        // pointer and its count of 1 go together, and both are empty for gets and methods.
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS p{rev.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                     static_cast<UINT>(rev.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        UINT argErr = 0;
        return disp_->Invoke(id, IID_NULL, 0, flags, &p, result, ex, &argErr);
    }
    // The VARIANT borrows the BSTR: the caller's Bstr still owns it, so this VARIANT must not be
    // passed to VariantClear.
    static VARIANT Text(BSTR b) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = b;
        return v;
    }
    static VARIANT Long(LONG l) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = l;
        return v;
    }
    // Reads a text property late bound. The returned BSTR belongs to the caller, so it is copied
    // to UTF-8 first and then released by VariantClear.
    std::string GetText(DISPID id) {
        VARIANT r;
        EXPECT_EQ(Invoke(id, DISPATCH_PROPERTYGET, {}, &r), S_OK);
        EXPECT_EQ(r.vt, VT_BSTR);
        std::string s = BstrToUtf8(r.bstrVal);
        VariantClear(&r);
        return s;
    }
    // Reads an integer, enumeration or boolean property and checks the exact VARIANT type.
    // Enumerations arrive as VT_I4; a boolean has its own 16-bit member, and VARIANT_TRUE widens
    // to -1, which still compares equal to the constant.
    LONG GetLong(DISPID id, VARTYPE vt = VT_I4) {
        VARIANT r;
        EXPECT_EQ(Invoke(id, DISPATCH_PROPERTYGET, {}, &r), S_OK);
        EXPECT_EQ(r.vt, vt);
        return vt == VT_BOOL ? r.boolVal : r.lVal;
    }

    // A pointer, because the path exists only between SetUpTestSuite and TearDownTestSuite and is
    // created anew for each suite that uses the fixture.
    static fs::path* dir_;
    ComPtr<IkvoNFSe> obj_;
    ComPtr<IDispatch> disp_;
};
fs::path* TrivelaHost::dir_ = nullptr;

// Hosts bind to these identifiers at compile time or through the registry, so a changed GUID would
// cut off a host that is already built. The literals are written out here so that an edit of the
// declarations cannot pass unnoticed.
TEST_F(TrivelaHost, IdentitiesAreTheTypeLibrarys) {
    EXPECT_EQ(kvo::com::GuidToString(LIBID_Trivela), "{F29A90AD-4AB6-4315-AFAA-B87FFF661FBF}");
    EXPECT_EQ(kvo::com::GuidToString(IID_IkvoNFSe), "{BA1E1DFF-7CEA-4229-8226-C3DEA3C9FE42}");
    EXPECT_EQ(kvo::com::GuidToString(CLSID_kvoTrivela), "{1C1B9C2E-E6F7-4ECA-AC16-3C925501D183}");
    EXPECT_EQ(kvo::com::GuidToString(IID_IkvoConverterX), "{714A79BC-33CE-4075-950B-223089A580B0}");
    EXPECT_EQ(kvo::com::GuidToString(IID_IkvoListRet), "{7B72D059-409B-4D67-A780-0CA6FA734347}");
    EXPECT_EQ(kvo::com::GuidToString(IID_IkvoConverterXNotasTomadas),
              "{191D04D6-A819-4FBD-8C6E-37538CAC0ACC}");
    EXPECT_EQ(kvo::com::GuidToString(IID_IkvoListRetNotasTomadas),
              "{33892BAB-ED34-4660-932E-41FB68E69F51}");
    EXPECT_EQ(kvo::com::GuidToString(CLSID_kvoNFSeRetConverterX),
              "{5F1199B1-56AB-411C-8D11-795FD0BE8CD2}");
    EXPECT_EQ(kvo::com::GuidToString(CLSID_kvoNFSeRetConverterXNotasTomadas),
              "{C3D726FE-6E68-4202-8E5C-FA60744BFDDF}");
    BSTR path = nullptr;
    // Finds version 1.0 of the type library in the registry, which shows that registration covered
    // the library and not just the classes. The path comes back as a BSTR the caller frees.
    ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_Trivela, 1, 0, 0, &path), S_OK);
    SysFreeString(path);
}

TEST_F(TrivelaHost, CreatedByClsidRefusesAggregationAndUnknownInterfaces) {
    ComPtr<IUnknown> unk;
    EXPECT_EQ(CoCreateInstance(CLSID_kvoTrivela, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               unk.PutVoid()),
              S_OK);
    ComPtr<IUnknown> inner;
    // Aggregation may only be requested together with IID_IUnknown, so this call is well formed
    // and the refusal can only be about the outer object.
    EXPECT_EQ(CoCreateInstance(CLSID_kvoTrivela, unk.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               inner.PutVoid()),
              CLASS_E_NOAGGREGATION);
    ComPtr<IUnknown> none;
    EXPECT_EQ(unk->QueryInterface(IID_IkvoListRet, none.PutVoid()), E_NOINTERFACE);
    ComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(unk->QueryInterface(IID_ISupportErrorInfo, sei.PutVoid()), S_OK);
    // S_OK here is the promise a client needs before it reads GetErrorInfo after a failed call on
    // this interface.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IkvoNFSe), S_OK);
}

// Pins what a host sees before it sets anything. Some values are read through the vtable and
// others through IDispatch, so both paths are shown to start from the same state.
TEST_F(TrivelaHost, DefaultsOfANewObject) {
    Bstr a, l, x;
    ASSERT_EQ(obj_->get_Arquivos(a.Out()), S_OK);
    EXPECT_EQ(a.Text(), "Arquivos\\");
    ASSERT_EQ(obj_->get_DiretorioLog(l.Out()), S_OK);
    EXPECT_EQ(l.Text(), "Log\\");
    LONG t = 0;
    ASSERT_EQ(obj_->get_EmailTimeOut(&t), S_OK);
    EXPECT_EQ(t, 30000);
    EXPECT_EQ(GetText(trivela::dispid::nfse::DelimitadorDoCampoCSV), ";");
    EXPECT_EQ(GetText(trivela::dispid::nfse::DelimitadorDaLinhaCSV), "\r\n");
    EXPECT_EQ(GetLong(trivela::dispid::nfse::Ambiente), akProducao);
    EXPECT_EQ(GetLong(trivela::dispid::nfse::TipoCertificado), ckMemoryX);
    // The type is given because a boolean property answers VT_BOOL, and the helper's default of
    // VT_I4 would fail.
    EXPECT_EQ(GetLong(trivela::dispid::nfse::DiagnosticMode, VT_BOOL), VARIANT_TRUE);
    EXPECT_EQ(GetText(trivela::dispid::nfse::Versao), "2.1.84.7864");
    ComPtr<IkvoListRet> list;
    // Before any operation the getter succeeds with a null list, so a host has to test the pointer
    // and not only the HRESULT. An empty list that is not null appears only once a Retorno text
    // was asked for, as ReturnListsAfterRetornoTexts shows.
    ASSERT_EQ(obj_->get_RetornoWS(list.Put()), S_OK);
    EXPECT_FALSE(list);
}

// Every text property: what the vtable puts, IDispatch reads, and the other way round.
TEST_F(TrivelaHost, TextPropertiesRoundTripThroughBothPaths) {
    namespace d = trivela::dispid::nfse;
    // Each row pairs a vtable setter with the DISPID of the same property. A new text property
    // needs its row here to be covered on both paths.
    const std::vector<std::pair<HRESULT (IkvoNFSe::*)(BSTR), DISPID>> props = {
        {&IkvoNFSe::put_CNPJ, d::CNPJ}, {&IkvoNFSe::put_DiretorioLog, d::DiretorioLog},
        {&IkvoNFSe::put_EmailAssunto, d::EmailAssunto}, {&IkvoNFSe::put_EmailCC, d::EmailCC},
        {&IkvoNFSe::put_EmailCCo, d::EmailCCo},
        {&IkvoNFSe::put_EmailDestinatario, d::EmailDestinatario},
        {&IkvoNFSe::put_EmailRemetente, d::EmailRemetente},
        {&IkvoNFSe::put_EmailMensagem, d::EmailMensagem}, {&IkvoNFSe::put_EmailSenha, d::EmailSenha},
        {&IkvoNFSe::put_EmailServidorSmtp, d::EmailServidorSmtp},
        {&IkvoNFSe::put_EmailUsuario, d::EmailUsuario},
        {&IkvoNFSe::put_InscricaoMunicipal, d::InscricaoMunicipal}, {&IkvoNFSe::put_Proxy, d::Proxy},
        {&IkvoNFSe::put_Senha, d::Senha}, {&IkvoNFSe::put_Usuario, d::Usuario},
        {&IkvoNFSe::put_PinCode, d::PinCode}, {&IkvoNFSe::put_SenhaCertificado, d::SenhaCertificado},
        {&IkvoNFSe::put_DiretorioLogErro, d::DiretorioLogErro}, {&IkvoNFSe::put_HttpLibs, d::HttpLibs},
        {&IkvoNFSe::put_ParametrosExtras, d::ParametrosExtras},
        {&IkvoNFSe::put_LogoTipoEmitente, d::LogoTipoEmitente}, {&IkvoNFSe::put_Arquivos, d::Arquivos},
        {&IkvoNFSe::put_UltimoLogEnvio, d::UltimoLogEnvio},
        {&IkvoNFSe::put_UltimoLogResposta, d::UltimoLogResposta},
        {&IkvoNFSe::put_DelimitadorDoCampoCSV, d::DelimitadorDoCampoCSV},
        {&IkvoNFSe::put_DelimitadorDaLinhaCSV, d::DelimitadorDaLinhaCSV},
    };
    // The length is given in bytes of UTF-8: 13 for the visible text, with ã and ç taking two
    // each, plus 1 for the NUL. Built from the pointer alone, the string would stop before the
    // NUL, and the test would no longer show that a BSTR's own length is respected.
    const std::string valor("São João ç\0x", 14);
    for (const auto& [put, id] : props) {
        Bstr v(valor);
        // Calling through a pointer to a virtual member still goes through the vtable slot, which
        // is the path an early-bound host takes.
        ASSERT_EQ(((*obj_.Get()).*put)(v.b), S_OK) << id;
        EXPECT_EQ(GetText(id), valor) << id;
        // The DISPID is part of the text, so each property gets a different value. A read that
        // answered with another property's content would match the shared value above but not this
        // one.
        Bstr w("via dispatch " + std::to_string(id));
        EXPECT_EQ(Invoke(id, DISPATCH_PROPERTYPUT, {Text(w.b)}, nullptr), S_OK);
        EXPECT_EQ(GetText(id), w.Text()) << id;
    }
    // A null BSTR is the empty text; for the delimiters it brings the default back.
    EXPECT_EQ(obj_->put_Proxy(nullptr), S_OK);
    EXPECT_EQ(GetText(d::Proxy), "");
    EXPECT_EQ(obj_->put_DelimitadorDoCampoCSV(nullptr), S_OK);
    EXPECT_EQ(GetText(d::DelimitadorDoCampoCSV), ";");
}

TEST_F(TrivelaHost, BooleanIntegerAndEnumProperties) {
    namespace d = trivela::dispid::nfse;
    const std::vector<std::pair<HRESULT (IkvoNFSe::*)(VARIANT_BOOL), DISPID>> flags = {
        {&IkvoNFSe::put_EmailAutenticacao, d::EmailAutenticacao},
        {&IkvoNFSe::put_IgnoreInvalidCertificates, d::IgnoreInvalidCertificates},
        {&IkvoNFSe::put_ConexaoSegura, d::ConexaoSegura},
        {&IkvoNFSe::put_DiagnosticMode, d::DiagnosticMode},
        {&IkvoNFSe::put_SalvarLogsEmDisco, d::SalvarLogsEmDisco},
        {&IkvoNFSe::put_EmailUseSecureBlackBox, d::EmailUseSecureBlackBox},
        {&IkvoNFSe::put_RetornoLoteAssincronoLista, d::RetornoLoteAssincronoLista},
    };
    // True is put before false, so each flag is seen to change whatever its default is.
    for (const auto& [put, id] : flags) {
        ASSERT_EQ(((*obj_.Get()).*put)(1), S_OK);  // any non-zero value is true, read back as -1
        EXPECT_EQ(GetLong(id, VT_BOOL), VARIANT_TRUE) << id;
        ASSERT_EQ(((*obj_.Get()).*put)(0), S_OK);
        EXPECT_EQ(GetLong(id, VT_BOOL), VARIANT_FALSE) << id;
    }
    const std::vector<std::pair<HRESULT (IkvoNFSe::*)(LONG), DISPID>> longs = {
        {&IkvoNFSe::put_TimeOut, d::TimeOut}, {&IkvoNFSe::put_EmailPorta, d::EmailPorta},
        {&IkvoNFSe::put_EmailTimeOut, d::EmailTimeOut},
        {&IkvoNFSe::put_EmailQtdeTentativas, d::EmailQtdeTentativas}};
    // 4321 goes in through the vtable and 77 through IDispatch. The differing values prove that
    // each read sees the write just before it.
    for (const auto& [put, id] : longs) {
        ASSERT_EQ(((*obj_.Get()).*put)(4321), S_OK);
        EXPECT_EQ(GetLong(id), 4321) << id;
        EXPECT_EQ(Invoke(id, DISPATCH_PROPERTYPUT, {Long(77)}, nullptr), S_OK);
        EXPECT_EQ(GetLong(id), 77) << id;
    }
    // Enumerations: valid values round-trip, others are ignored and succeed.
    EXPECT_EQ(obj_->put_Ambiente(akHomologacao), S_OK);
    // akHomologacao was put first because a new object starts at akProducao: if 0 or 3 reset the
    // property to its default, the read below would show it.
    for (LONG bad : {0, 3}) EXPECT_EQ(obj_->put_Ambiente(static_cast<Ambiente>(bad)), S_OK);
    EXPECT_EQ(GetLong(d::Ambiente), akHomologacao);
    // Written late bound as a plain integer and read back as the typed enumeration. The loop ends
    // on ckActiveDirectoryX, the value the ignored 9 must leave in place further down.
    for (LONG t : {ckFileX, ckSmartCardX, ckMemoryX, ckLocalMachineX, ckActiveDirectoryX}) {
        EXPECT_EQ(Invoke(d::TipoCertificado, DISPATCH_PROPERTYPUT, {Long(t)}, nullptr), S_OK);
        TipoCertificado back{};
        ASSERT_EQ(obj_->get_TipoCertificado(&back), S_OK);
        EXPECT_EQ(back, t);
    }
    EXPECT_EQ(obj_->put_TipoCertificado(static_cast<TipoCertificado>(9)), S_OK);
    EXPECT_EQ(GetLong(d::TipoCertificado), ckActiveDirectoryX);
    EXPECT_EQ(obj_->put_ModoAtualizarArquivos(mkCompleto), S_OK);
    // The value 2 is ignored but still succeeds, so the mkCompleto put just before has to survive.
    EXPECT_EQ(obj_->put_ModoAtualizarArquivos(static_cast<ModoAtualizarArquivos>(2)), S_OK);
    EXPECT_EQ(GetLong(d::ModoAtualizarArquivos), mkCompleto);
    EXPECT_EQ(obj_->put_EmailUseTLS(utUseExplicitTLS), S_OK);
    EXPECT_EQ(GetLong(d::EmailUseTLS), utUseExplicitTLS);
}

// A value the engine refuses is reported and changes nothing: the property keeps the value it had.
TEST_F(TrivelaHost, ARefusedPutKeepsThePreviousValue) {
    namespace d = trivela::dispid::nfse;
    const fs::path certificado = *dir_ / "certificado.pfx";
    // The accepted path needs an existing file, but the put does not look into it: these three
    // bytes are no certificate. The temporary stream closes at the end of the statement, so the
    // file is complete before the path is used.
    std::ofstream(certificado) << "pfx";
    // One refusable property: its setter, its DISPID, a value the engine takes and one it refuses.
    struct Caso {
        HRESULT (IkvoNFSe::*put)(BSTR);
        DISPID id;
        std::string aceito;
        std::string recusado;
    };
    const Caso casos[] = {
        {&IkvoNFSe::put_Cidade, d::Cidade, "BLUMENAU", "CidadeQueNaoExisteXX"},
        {&IkvoNFSe::put_CaminhoCertificado, d::CaminhoCertificado, certificado.string(),
         (*dir_ / "nao-existe.pfx").string()},
    };
    for (const Caso& c : casos) {
        Bstr aceito(c.aceito), recusado(c.recusado);
        ASSERT_EQ(((*obj_.Get()).*c.put)(aceito.b), S_OK) << c.id;
        EXPECT_EQ(((*obj_.Get()).*c.put)(recusado.b), E_UNEXPECTED) << c.id;
        ComPtr<IErrorInfo> info;
        // GetErrorInfo hands over the thread's error object and clears it, so each round of the
        // loop finds the error of its own failed put.
        ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK) << c.id;
        EXPECT_EQ(GetText(c.id), c.aceito) << c.id;
        // Refused on the late-bound path as well. Only failure is checked, since IDispatch may
        // report it with a different HRESULT than the vtable's E_UNEXPECTED.
        EXPECT_TRUE(FAILED(Invoke(c.id, DISPATCH_PROPERTYPUT, {Text(recusado.b)}, nullptr))) << c.id;
        EXPECT_EQ(GetText(c.id), c.aceito) << c.id;
    }
}

TEST_F(TrivelaHost, NomeCertificadoIsJoinedAndSplit) {
    // A bare line feed and a CR LF both separate names on the way in, while reading joins them
    // with CR LF: the mixed input of three names comes back with uniform separators.
    Bstr in("Empresa A\nEmpresa B\r\nEmpresa Ç");
    ASSERT_EQ(obj_->put_NomeCertificado(in.b), S_OK);
    EXPECT_EQ(GetText(trivela::dispid::nfse::NomeCertificado),
              "Empresa A\r\nEmpresa B\r\nEmpresa Ç");
}

TEST_F(TrivelaHost, BadDispatchCallsAreRefused) {
    namespace d = trivela::dispid::nfse;
    VARIANT r;
    // The four calls below fail for different reasons: an unknown DISPID, a put on the read-only
    // Versao, LoadConfig without its file argument, and a text that cannot become the integer
    // TimeOut needs.
    EXPECT_EQ(Invoke(0x7777, DISPATCH_PROPERTYGET, {}, &r), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Invoke(d::Versao, DISPATCH_PROPERTYPUT, {Long(1)}, nullptr), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Invoke(d::LoadConfig, DISPATCH_METHOD, {}, &r), DISP_E_BADPARAMCOUNT);
    Bstr abc("abc");
    EXPECT_EQ(Invoke(d::TimeOut, DISPATCH_PROPERTYPUT, {Text(abc.b)}, nullptr), DISP_E_TYPEMISMATCH);
    DISPID id = 0;
    // GetIDsOfNames takes an array of non-const strings although it only reads them, hence the
    // cast. The lower-case spelling must still find Cidade, because Automation names are not case
    // sensitive.
    LPOLESTR name = const_cast<LPOLESTR>(u"cidade");
    ASSERT_EQ(disp_->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, d::Cidade);
}

TEST_F(TrivelaHost, FailingMembersCarryErrorInfo) {
    Bstr xmlNfse("<x/>"), json;
    // A lone empty element matches no invoice layout, so the conversion fails inside the engine
    // and its message has to travel out through the thread's error information.
    EXPECT_EQ(obj_->ConverterXmlToJson(xmlNfse.b, json.Out()), E_UNEXPECTED);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    Bstr desc, src;
    info->GetDescription(desc.Out());
    info->GetSource(src.Out());
    EXPECT_EQ(desc.Text(),
              "Não foi possível converter o XML. Este layout do XML não é suportado para esta cidade.");
    EXPECT_EQ(src.Text(), "Trivela.kvoTrivela");
    ComPtr<IkvoListRet> list;
    ASSERT_EQ(obj_->get_RetornoWS(list.Put()), S_OK);
    EXPECT_FALSE(list);  // no rebuild after a failure

    // Through IDispatch the same kind of failure is an exception with the message.
    Bstr xml("<x/>");
    // Zeroed so that its BSTR members are null unless Invoke fills them, which makes the frees
    // below valid in either case.
    EXCEPINFO ex{};
    VARIANT r;
    ASSERT_EQ(Invoke(trivela::dispid::nfse::ConverterXmlToJson, DISPATCH_METHOD, {Text(xml.b)}, &r,
                     &ex),
              DISP_E_EXCEPTION);
    // With IDispatch the call itself returns DISP_E_EXCEPTION, and the member's own HRESULT moves
    // to scode. A host has to look there to see the E_UNEXPECTED that a vtable caller gets
    // directly.
    EXPECT_EQ(ex.scode, E_UNEXPECTED);
    EXPECT_EQ(BstrToUtf8(ex.bstrDescription),
              "Não foi possível converter o XML. Este layout do XML não é suportado para esta cidade.");
    EXPECT_EQ(BstrToUtf8(ex.bstrSource), "Trivela.kvoTrivela");
    // The three texts of an EXCEPINFO belong to the caller.
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrHelpFile);

    // Printing with neither an invoice nor an RPS fails like any other member.
    EXPECT_EQ(obj_->VisualizarImpressao(nullptr, nullptr, nullptr), E_UNEXPECTED);
}

TEST_F(TrivelaHost, ReturnListsAfterRetornoTexts) {
    Bstr csv;
    // Asking for the text builds the return list even though no operation has run: from here on
    // get_RetornoWS gives an empty list where a new object gives null.
    ASSERT_EQ(obj_->RetornoCSV(csv.Out()), S_OK);
    ComPtr<IkvoListRet> list;
    ASSERT_EQ(obj_->get_RetornoWS(list.Put()), S_OK);
    ASSERT_TRUE(list);
    // Starts at -1 so that the 0 expected below can only come from Count.
    LONG n = -1;
    EXPECT_EQ(list->Count(&n), S_OK);
    EXPECT_EQ(n, 0);
    // Clears anything an earlier call left on the thread. The S_FALSE below then shows that Items
    // itself refuses an index past the end without setting error information, unlike the failing
    // members of the main object.
    SetErrorInfo(0, nullptr);
    ComPtr<IkvoConverterX> item;
    EXPECT_EQ(list->Items(0, item.Put()), E_UNEXPECTED);
    ComPtr<IErrorInfo> info;
    EXPECT_EQ(GetErrorInfo(0, info.Put()), S_FALSE);
}

TEST_F(TrivelaHost, ReturnRecordsCreatedByTheHost) {
    // A return record can also be created directly by a host, without a query. It then starts with
    // empty texts and NextPage false, and works on both the vtable and the dispatch path.
    ComPtr<IkvoConverterXNotasTomadas> rec;
    ASSERT_EQ(CoCreateInstance(CLSID_kvoNFSeRetConverterXNotasTomadas, nullptr,
                               CLSCTX_INPROC_SERVER, IID_IkvoConverterXNotasTomadas, rec.PutVoid()),
              S_OK);
    // The amount is a text, so the decimal comma has to come back exactly as it was put, without
    // conversion to a number.
    Bstr iss("12,34");
    ASSERT_EQ(rec->put_ValorIss(iss.b), S_OK);
    ComPtr<IDispatch> d;
    ASSERT_EQ(rec->QueryInterface(IID_IDispatch, d.PutVoid()), S_OK);
    VARIANT r;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(d->Invoke(trivela::dispid::converterxnotastomadas::ValorIss, IID_NULL, 0,
                        DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(BstrToUtf8(r.bstrVal), "12,34");
    VariantClear(&r);
    // Preset to the opposite of the expected value, so a getter that wrote nothing would fail the
    // check.
    VARIANT_BOOL next = VARIANT_TRUE;
    ASSERT_EQ(rec->get_NextPage(&next), S_OK);
    EXPECT_EQ(next, VARIANT_FALSE);
    Bstr empty;
    ASSERT_EQ(rec->get_ValorInss(empty.Out()), S_OK);
    EXPECT_EQ(empty.Text(), "");
}

TEST_F(TrivelaHost, UnloadFollowsObjectsAndLocks) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_kvoNFSeRetConverterX, CLSCTX_INPROC_SERVER, nullptr,
                               IID_IClassFactory, factory.PutVoid()),
              S_OK);
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so this is the
    // copy COM loaded. It still adds a reference, which the dlclose at the end returns.
    void* lib = dlopen(TRIVELA_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllCanUnloadNow"));
    EXPECT_EQ(canUnload(), S_FALSE);  // obj_ lives
    // Both pointers refer to the same object, so it is destroyed, and the count drops, only when
    // the second one goes.
    disp_.Reset();
    obj_.Reset();
    // The factory is still held here and yet unloading is allowed: a class factory reference does
    // not keep the server loaded. LockServer exists for that, and the next lines check it.
    EXPECT_EQ(canUnload(), S_OK);
    factory->LockServer(1);
    EXPECT_EQ(canUnload(), S_FALSE);
    factory->LockServer(0);
    EXPECT_EQ(canUnload(), S_OK);
    dlclose(lib);
}

TEST_F(TrivelaHost, LoadConfigCopiesTheEnginesSettings) {
    const fs::path arquivos = *dir_ / "Arquivos";
    // Starts from a fresh copy of the fixture folder, so nothing from an earlier run of the test
    // can affect the settings.
    fs::remove_all(arquivos);
    fs::copy(TRIVELA_SOURCE_DIR "/tests/engine/fixtures/Arquivos", arquivos,
             fs::copy_options::recursive);
    const fs::path ini = *dir_ / "nfseConfig.ini";
    // The file uses the same key, TimeOut, in both sections with different values, 45000 and 1234,
    // so the checks below also show that the mail setting is not mixed up with the service's.
    std::ofstream(ini) << "[NFSE]\nCIDADE=BLUMENAU\nCNPJ=11222333000181\nAmbiente=2\n"
                          "InscricaoMunicipal=998877\nNomeCertificado=Empresa Teste\n"
                          "Proxy=proxy.local:3128\nUsuario=usr\nTimeOut=45000\n"
                          "HttpLibs=curl\nParametrosExtras=Login=a\nLogoTipoEmitente=logo.png\n"
                          "TipoCertificado=SMARTCARD\nArquivos="
                       << arquivos.string() << "\n[MAIL]\nServidor=smtp.local\nPorta=587\n"
                                               "Assunto=Nota ç\nTimeOut=1234\n";
    Bstr file(ini.string());
    // The lambda after the stream operator runs only when the assertion fails, so error
    // information is read, and cleared, only in that case.
    ASSERT_EQ(obj_->LoadConfig(file.b), S_OK) << [] {
        ComPtr<IErrorInfo> i;
        GetErrorInfo(0, i.Put());
        Bstr d;
        if (i) i->GetDescription(d.Out());
        return d.Text();
    }();
    namespace d = trivela::dispid::nfse;
    EXPECT_EQ(GetText(d::Cidade), "BLUMENAU");
    EXPECT_EQ(GetText(d::CNPJ), "11222333000181");
    EXPECT_EQ(GetLong(d::Ambiente), akHomologacao);
    EXPECT_EQ(GetText(d::InscricaoMunicipal), "998877");
    EXPECT_EQ(GetText(d::NomeCertificado), "Empresa Teste");
    EXPECT_EQ(GetText(d::Proxy), "proxy.local:3128");
    EXPECT_EQ(GetText(d::Usuario), "usr");
    EXPECT_EQ(GetLong(d::TimeOut), 45000);
    // The city's settings give the HTTP libraries after the file: the engine's value is copied.
    EXPECT_EQ(GetText(d::HttpLibs), "");
    // The line is split at its first equals sign; the rest, including the second one, is the
    // value.
    EXPECT_EQ(GetText(d::ParametrosExtras), "Login=a");
    EXPECT_EQ(GetText(d::LogoTipoEmitente), "logo.png");
    EXPECT_EQ(GetLong(d::TipoCertificado), ckSmartCardX);
    // The folder comes back with a trailing separator although the file gave none, so a host can
    // append a file name directly.
    EXPECT_EQ(GetText(d::Arquivos), arquivos.string() + "/");
    EXPECT_EQ(GetText(d::EmailServidorSmtp), "smtp.local");
    EXPECT_EQ(GetLong(d::EmailPorta), 587);
    EXPECT_EQ(GetText(d::EmailAssunto), "Nota ç");
    EXPECT_EQ(GetLong(d::EmailTimeOut), 1234);
    // Not loaded: the CSV delimiters keep their defaults.
    EXPECT_EQ(GetText(d::DelimitadorDoCampoCSV), ";");

    // The parent folder does not exist either. The failure must reach the host as an HRESULT and
    // not as an exception crossing the ABI.
    Bstr missing((*dir_ / "nao-existe" / "x.ini").string());
    EXPECT_EQ(obj_->LoadConfig(missing.b), E_UNEXPECTED);
}

}  // namespace

// ---- the flows through the ABI, against the local test municipality ------------------------

namespace {

// Reads in binary mode, so CR LF and other bytes reach the comparison unchanged. A file that
// cannot be opened gives an empty string and no error.
std::string LerArquivo(const fs::path& aArquivo) {
    std::ifstream in(aArquivo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Resposta(const char* aNome) {
    return LerArquivo(fs::path(TRIVELA_SOURCE_DIR "/tests/com/fixtures/respostas") / aNome);
}

// The text a Retorno member gives, compared with its golden file under tests/com/fixtures/golden/;
// TRIVELA_UPDATE_GOLDEN=1 rewrites the file from what the member gave.
::testing::AssertionResult IgualAoGolden(const std::string& aTexto, const std::string& aNome) {
    const fs::path arquivo = fs::path(TRIVELA_SOURCE_DIR "/tests/com/fixtures/golden") / aNome;
    // The temporary stream is closed before the file is read again below, so an updating run
    // compares the text with what it has just written. In a normal run a missing golden file reads
    // as empty and fails against any non-empty text.
    if (std::getenv("TRIVELA_UPDATE_GOLDEN")) std::ofstream(arquivo, std::ios::binary) << aTexto;
    const std::string esperado = LerArquivo(arquivo);
    if (esperado == aTexto) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << aNome << " differs; got:\n" << aTexto;
}

// The description of the thread's error information, for a failing member.
std::string ErroCom() {
    ComPtr<IErrorInfo> info;
    // Reading the error information also clears it, so a second call after the same failure
    // returns an empty text.
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) return {};
    Bstr d;
    info->GetDescription(d.Out());
    return d.Text();
}

// Reads one text field of a return record through a pointer to its getter, for example get_Status.
// The getter hands over a new BSTR, which is copied and then freed here.
std::string Campo(IkvoConverterX* aItem, HRESULT (IkvoConverterX::*aGet)(BSTR*)) {
    BSTR b = nullptr;
    EXPECT_EQ((aItem->*aGet)(&b), S_OK);
    std::string texto = BstrToUtf8(b);
    SysFreeString(b);
    return texto;
}

}  // namespace

// Fixture for whole operations: on top of TrivelaHost it starts a local HTTP service and builds a
// data folder whose cities all point to it. Loads the configuration through LoadConfig and then
// sets the test certificate and log folders, so each test only chooses an answer and calls a
// member.
class TrivelaFluxos : public TrivelaHost {
protected:
    void SetUp() override {
        // The base goes first: it creates obj_, which the rest of this method configures.
        TrivelaHost::SetUp();
        arquivos_ = *dir_ / "ArquivosFluxos";
        fs::remove_all(arquivos_);
        fs::create_directories(arquivos_);
        // The shipped data is copied first and the test fixtures over it. Overwriting has to be
        // allowed, or the second copy would stop at the first file both contain.
        const auto recursivo = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
        for (const char* pasta : {"Templates", "Esquemas", "Scripts"})
            fs::copy(fs::path(TRIVELA_SOURCE_DIR "/data") / pasta, arquivos_ / pasta, recursivo);
        fs::copy(TRIVELA_SOURCE_DIR "/tests/api/fixtures/Arquivos", arquivos_, recursivo);
        std::string servidores;
        // Each section sends one test city to the local server. The port is known only at run
        // time, so the server lists cannot be fixed fixture files.
        for (const char* cidade : {"ABRASFAPI", "ABRASFTHEMA", "ABRASFTOMADAS"})
            servidores += "[" + std::string(cidade) + "]\nNFSe=" + server_.Url("/ws") +
                          "\nSoapURI=http://tomadas.test\n";
        // The same list serves production and test, so no request can leave for a real service
        // whichever environment the object is in.
        for (const char* nome : {"nfseServidoresProd.ini", "nfseServidoresHom.ini"})
            std::ofstream(arquivos_ / nome) << servidores;
        const fs::path ini = *dir_ / "nfseFluxos.ini";
        std::ofstream(ini) << "[NFSE]\nCIDADE=ABRASFAPI\nCNPJ=11222333000181\n"
                              "InscricaoMunicipal=123456\nArquivos=" << arquivos_.string() << "\n";
        Bstr arquivo(ini.string());
        // Comes before the puts below, because loading copies the engine's settings into the
        // object's properties and could replace what was put earlier.
        ASSERT_EQ(obj_->LoadConfig(arquivo.b), S_OK) << ErroCom();
        const kvo::testing::TestPki& pki = kvo::testing::TestPki::Shared();
        Bstr pfx(pki.ClientPfx()), senha(pki.PfxPassword()), log((*dir_ / "Log").string()),
            erros((*dir_ / "LogErro").string());
        ASSERT_EQ(obj_->put_TipoCertificado(ckFileX), S_OK);
        ASSERT_EQ(obj_->put_CaminhoCertificado(pfx.b), S_OK);
        ASSERT_EQ(obj_->put_SenhaCertificado(senha.b), S_OK);
        ASSERT_EQ(obj_->put_DiretorioLog(log.b), S_OK);
        ASSERT_EQ(obj_->put_DiretorioLogErro(erros.b), S_OK);
        ASSERT_EQ(obj_->put_DiagnosticMode(VARIANT_FALSE), S_OK);
    }

    // Replaces the answer to every later POST. Old routes are cleared first so that an earlier
    // answer cannot be served again; the recorded requests are kept, which is why a test that
    // counts them over several steps clears them itself.
    void Responder(const char* aArquivo) {
        server_.ClearRoutes();
        server_.Route("POST", "/ws", "", kvo::testing::CannedAnswer::Success(Resposta(aArquivo)));
    }
    // Fetches one record of the return list and checks that the list holds aQuantidade of them.
    // With no list the pointer comes back empty, so callers assert on it before reading fields.
    ComPtr<IkvoConverterX> Item(LONG aIndice, LONG aQuantidade) {
        ComPtr<IkvoListRet> lista;
        EXPECT_EQ(obj_->get_RetornoWS(lista.Put()), S_OK);
        ComPtr<IkvoConverterX> item;
        if (!lista) return item;
        LONG n = 0;
        lista->Count(&n);
        EXPECT_EQ(n, aQuantidade);
        lista->Items(aIndice, item.Put());
        return item;
    }
    ::testing::AssertionResult RetornosIguais(const std::string& aNome) {
        // Both texts are taken from the same returns, but the CSV is compared only once the JSON
        // matches, so a failure names a single file.
        Bstr json, csv;
        EXPECT_EQ(obj_->RetornoJson(json.Out()), S_OK);
        EXPECT_EQ(obj_->RetornoCSV(csv.Out()), S_OK);
        const ::testing::AssertionResult j = IgualAoGolden(json.Text(), aNome + ".json");
        return j ? IgualAoGolden(csv.Text(), aNome + ".csv") : j;
    }

    // Built with the fixture object, before SetUp runs, so its URL is ready for the server lists.
    // Each test gets its own server and therefore starts with no recorded requests.
    kvo::testing::FakeMunicipality server_{
        {kvo::testing::FakeMunicipality::Transport::Http}};
    fs::path arquivos_;
};

TEST_F(TrivelaFluxos, SendQueryAndCancelFillTheReturns) {
    const std::string rq4 = LerArquivo(TRIVELA_SOURCE_DIR "/docs/exemplos/lote-abrasf100.rq4");

    Responder("enviar.xml");
    Bstr texto(rq4), saida;
    ASSERT_EQ(obj_->Enviar(texto.b, saida.Out()), S_OK) << ErroCom();
    // The send succeeds with an empty output text: what a host needs, such as the protocol, is in
    // the return list read below.
    EXPECT_EQ(saida.Text(), "");
    const std::vector<kvo::testing::RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    // The batch inside the envelope: the official schema and xmlsec1 accept it.
    const std::string corpo = pedidos[0].body;
    const size_t inicio = corpo.find("<EnviarLoteRpsEnvio");
    const size_t fim = corpo.find("</EnviarLoteRpsEnvio>");
    ASSERT_TRUE(inicio != std::string::npos && fim != std::string::npos) << corpo;
    // Cuts out the batch together with its closing tag: fim is where that tag starts and 21 is the
    // length of </EnviarLoteRpsEnvio>. The bytes are kept as posted, since a reformatted document
    // would no longer match its signature digests.
    const std::string postado = corpo.substr(inicio, fim + 21 - inicio);
    const fs::path arquivoLote = *dir_ / "lote.xml";
    std::ofstream(arquivoLote) << postado;
    const std::string xmllint = "xmllint --noout --nonet --schema '" TRIVELA_SOURCE_DIR
                                "/data/Esquemas/ABRASF100/nfse.xsd' '" +
                                arquivoLote.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(xmllint.c_str()), 0) << postado;
    const std::string ns = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";
    // Without a DTD, xmlsec1 does not know which attributes are identifiers and could not resolve
    // the signature's reference. This layout spells the attribute id in lower case, on both the
    // batch and each RPS.
    const std::string xmlsec = "xmlsec1 --verify --trusted-pem '" +
                               kvo::testing::TestPki::Shared().CaPem() + "' --id-attr:id '" + ns +
                               ":LoteRps' --id-attr:id '" + ns + ":InfRps' '" +
                               arquivoLote.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(xmlsec.c_str()), 0) << postado;
    ComPtr<IkvoConverterX> item = Item(0, 1);
    ASSERT_TRUE(item);
    EXPECT_EQ(Campo(item.Get(), &IkvoConverterX::get_Status), "EMPROCESSAMENTO");
    EXPECT_EQ(Campo(item.Get(), &IkvoConverterX::get_Protocolo), "PROT-778");
    EXPECT_TRUE(RetornosIguais("enviar"));

    Responder("consultar_lote.xml");
    Bstr vazio(""), protocolo("PROT-778");
    // Only the protocol is filled in, which makes this the query of the whole batch; the other
    // criteria are passed as empty texts.
    ASSERT_EQ(obj_->Consultar(vazio.b, vazio.b, vazio.b, vazio.b, protocolo.b, saida.Out()), S_OK)
        << ErroCom();
    item = Item(0, 3);
    ASSERT_TRUE(item);
    EXPECT_EQ(Campo(item.Get(), &IkvoConverterX::get_Status), "SUCESSO");
    EXPECT_EQ(Campo(item.Get(), &IkvoConverterX::get_NumeroNFSe), "15");
    // Copied now, because the next operation replaces the return list. The key carries the invoice
    // number 15 and the batch protocol, and it is all that CancelarNota receives further down.
    const std::string chave = Campo(item.Get(), &IkvoConverterX::get_ChaveCancelamento);
    EXPECT_NE(chave.find("|15_1_A_1_PROT-778"), std::string::npos) << chave;
    EXPECT_TRUE(RetornosIguais("consultar_lote"));

    Responder("consultar_lote_erro.xml");
    // The service's refusal is not a failed call: the member still returns S_OK, and the host
    // finds the error in the record's Status and Motivo.
    ASSERT_EQ(obj_->Consultar(vazio.b, vazio.b, vazio.b, vazio.b, protocolo.b, saida.Out()), S_OK)
        << ErroCom();
    item = Item(0, 1);
    ASSERT_TRUE(item);
    EXPECT_EQ(Campo(item.Get(), &IkvoConverterX::get_Status), "ERRO");
    const std::string motivo = Campo(item.Get(), &IkvoConverterX::get_Motivo);
    EXPECT_NE(motivo.find("E10"), std::string::npos) << motivo;
    EXPECT_NE(motivo.find("Lote não encontrado"), std::string::npos) << motivo;
    EXPECT_TRUE(RetornosIguais("consultar_lote_erro"));

    // The cancellation, then the batch query that confirms it.
    server_.ClearRequests();
    server_.ClearRoutes();
    const std::string cancelar = Resposta("cancelar.xml"), lote = Resposta("consultar_lote.xml");
    // One address serves both steps, so the handler chooses by the body: a cancellation gets the
    // cancellation answer, anything else the batch answer. The texts are captured by reference and
    // have to live until the last call of the test.
    server_.Route("POST", "/ws", "",
                  kvo::testing::CannedAnswer::Handler([&](const kvo::testing::RecordedRequest& r) {
                      return kvo::testing::CannedAnswer::Success(
                          r.body.find("CancelarNfseEnvio") != std::string::npos ? cancelar : lote);
                  }));
    Bstr chaveBstr(chave);
    ASSERT_EQ(obj_->CancelarNota(chaveBstr.b), S_OK) << ErroCom();
    // Counted from the ClearRequests above, so the two are the cancellation and its confirmation
    // alone. If the confirming query were dropped, the count would show it.
    EXPECT_EQ(server_.Requests().size(), 2u);
    item = Item(0, 1);
    ASSERT_TRUE(item);
    EXPECT_EQ(Campo(item.Get(), &IkvoConverterX::get_Status), "SUCESSO");
    EXPECT_TRUE(RetornosIguais("cancelar"));
}

TEST_F(TrivelaFluxos, TakenInvoicesPageThroughTheAbi) {
    Bstr cidade("ABRASFTOMADAS");
    // Changes the city after SetUp loaded the configuration, so this also covers switching city on
    // a live object.
    ASSERT_EQ(obj_->put_Cidade(cidade.b), S_OK);
    Responder("tomadas.xml");
    Bstr consulta("ABRASFTHEMA"), tomador("33444555000166"), vazio(""), prestador("11222333000181"),
        inicio("2024-01-01"), fim("2024-01-31"), saida;
    // The taker's and the provider's registrations are left empty, so the search rests on the two
    // CNPJs and the period of January 2024.
    ASSERT_EQ(obj_->ConsultarNotasTomadas(consulta.b, tomador.b, vazio.b, prestador.b, vazio.b,
                                          inicio.b, fim.b, vazio.b, saida.Out()),
              S_OK)
        << ErroCom();
    EXPECT_EQ(server_.Requests().size(), 2u);  // the next page first, then the page asked for
    ComPtr<IkvoListRetNotasTomadas> lista;
    ASSERT_EQ(obj_->get_RetornoWSNotasTomadas(lista.Put()), S_OK);
    ASSERT_TRUE(lista);
    LONG n = 0;
    lista->Count(&n);
    // The same answer is served to both requests, yet the list holds a single record: the page
    // fetched ahead only decides NextPage and adds nothing to the list.
    EXPECT_EQ(n, 1);
    VARIANT_BOOL proxima = VARIANT_FALSE;
    lista->get_NextPage(&proxima);
    EXPECT_EQ(proxima, VARIANT_TRUE);
    Bstr json, csv;
    ASSERT_EQ(obj_->RetornoJsonTomadas(json.Out()), S_OK);
    ASSERT_EQ(obj_->RetornoCSVTomadas(csv.Out()), S_OK);
    // Taken invoices have their own list and their own Retorno members, so they are compared with
    // separate golden files.
    EXPECT_TRUE(IgualAoGolden(json.Text(), "tomadas.json"));
    EXPECT_TRUE(IgualAoGolden(csv.Text(), "tomadas.csv"));
}
