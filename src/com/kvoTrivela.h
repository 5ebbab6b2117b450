// The automation classes of the server: kvoTrivela (IkvoNFSe over one API object), the two
// return-record classes and the two return lists, which the automation object rebuilds from
// the API object's plain records after each operation that produces returns.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "api/kvoNFSe.h"
#include "com/kvoComMember.h"
#include "trivela/trivela.h"

namespace kvo::kvoTrivela {

// IUnknown and IDispatch of a class D implementing the dual interface I; D names kIID, kProgID,
// kErrorInfo (whether it answers ISupportErrorInfo) and Table(). Aggregation is never offered.
template <class D, class I>
class TkvoAutoObject : public I, public ISupportErrorInfo {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == D::kIID) {
            *object = static_cast<I*>(this);
        } else if (D::kErrorInfo && iid == IID_ISupportErrorInfo) {
            *object = static_cast<ISupportErrorInfo*>(this);
        } else {
            *object = nullptr;
            // The out pointer has already been set to null here, as COM requires of a failed
            // query, and no reference is taken.
            return E_NOINTERFACE;
        }
        // The pointer handed out carries its own reference, which the caller gives back with
        // Release.
        AddRef();
        return S_OK;
    }
    // fetch_add returns the count before the addition, so one is added to report the new count:
    // the first call on a new object returns 1.
    ULONG AddRef() override { return FRefCount.fetch_add(1) + 1; }
    // The decrement is atomic, so with two threads releasing the last two references just one of
    // them sees zero and deletes. The count is kept in a local because no member may be read once
    // the object is gone.
    ULONG Release() override {
        const ULONG count = FRefCount.fetch_sub(1) - 1;
        // The cast to D picks the concrete class's destructor, as the one of this base is
        // protected. Objects must therefore live on the heap, as New makes them.
        if (count == 0) delete static_cast<D*>(this);
        return count;
    }
    // Only the class's own dual interface is reported as giving rich error information; any other
    // IID, IDispatch included, gets S_FALSE. Clients come here through ISupportErrorInfo, which
    // QueryInterface hands out only when D::kErrorInfo is true.
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override {
        return iid == D::kIID ? S_OK : S_FALSE;
    }
    // The four IDispatch methods delegate to the table of class D. Table() is static, so it knows
    // no instance, and Invoke has to pass the object along.
    HRESULT GetTypeInfoCount(UINT* count) override { return D::Table().GetTypeInfoCount(count); }
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
        return D::Table().GetTypeInfo(index, lcid, info);
    }
    // The locale is dropped before the table is asked, so member names resolve alike for every
    // LCID.
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                          DISPID* ids) override {
        return D::Table().GetIDsOfNames(iid, names, count, ids);
    }
    // The object goes in as D, not as I, so that the table can reach the members of the concrete
    // class. The locale is left out here too.
    HRESULT Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override {
        return D::Table().Invoke(*static_cast<D*>(this), member, iid, flags, params, result,
                                 exception, argError);
    }

    // A new object with one reference, which the caller owns.
    static com::ComPtr<D> New() { return com::ComPtr<D>::Attach(Created(std::make_unique<D>())); }

protected:
    // Each live object counts in the server module, whose count DllCanUnloadNow consults before
    // the library may be unloaded. If the constructor of D throws, this base is already built and
    // its destructor takes the count back.
    TkvoAutoObject() { com::ServerModule().Add(); }
    virtual ~TkvoAutoObject() { com::ServerModule().Remove(); }

    // Runs f under the safecall rule of this class.
    template <class F>
    static HRESULT Run(F&& f) {
        return com::Safecall(D::kIID, D::kProgID, std::forward<F>(f));
    }
    // A text result: null at entry, so a failure returns none.
    template <class F>
    static HRESULT GetText(BSTR* out, F&& f) {
        // The null check stands outside Run because there is nowhere to store a result; f is not
        // called at all.
        if (!out) return E_POINTER;
        *out = nullptr;
        // The caller's pointer is written as the last step, after the getter and the conversion
        // have succeeded, so an exception on the way leaves the null stored above.
        return Run([&] {
            const std::string text = f();
            BSTR value = com::Utf8ToBstr(text);
            // A failed allocation becomes an exception, so it leaves through Run by the same route
            // as an error thrown by f.
            if (!value) throw std::bad_alloc();
            *out = value;
        });
    }

private:
    // Raises the count from 0 to 1 while the unique_ptr still owns the object, then gives up that
    // ownership to the ComPtr in New. Without this AddRef the first Release would wrap the count
    // below zero and the object would never be deleted.
    static D* Created(std::unique_ptr<D> object) {
        object->AddRef();
        return object.release();
    }
    // Starts at zero, so an object made other than through New has no reference until someone
    // calls AddRef.
    std::atomic<ULONG> FRefCount{0};
};

// Index of each text of a return record, in the interface's order.
#define KVO_CAMPO_(Name, Id) c##Name,
// kCount follows the last name and so equals the number of texts: three members would take 0, 1
// and 2 and leave kCount at 3. It sizes Textos, which thus grows with the member list.
struct TCampoConverterX {
    enum : size_t { TRIVELA_IKVOCONVERTERX_MEMBERS(KVO_CAMPO_) kCount };
};
// Expands to nothing, so the flag members of the list take no index and the text indexes stay
// without gaps.
#define KVO_SEM_CAMPO_(Name, Id)
struct TCampoNotasTomadas {
    enum : size_t { TRIVELA_IKVOCONVERTERXNOTASTOMADAS_MEMBERS(KVO_CAMPO_, KVO_SEM_CAMPO_) kCount };
};
#undef KVO_SEM_CAMPO_
#undef KVO_CAMPO_

// One return record of a send, query or cancel.
class TconverterX final : public TkvoAutoObject<TconverterX, IkvoConverterX> {
public:
    static constexpr const IID& kIID = IID_IkvoConverterX;
    static constexpr std::string_view kProgID = kProgID_kvoNFSeRetConverterX;
    static constexpr bool kErrorInfo = true;
    static const com::DispatchTable<TconverterX>& Table();

    // The record's texts, in TCampoConverterX order.
    std::array<std::string, TCampoConverterX::kCount> Textos;

// Writes the getter and setter of one text member. Campos is looked up in the class that expands
// the macro, so the two record classes can share it as long as each declares its own Campos alias.
// The getter returns a fresh BSTR, which the caller frees.
#define KVO_TEXTO_(Name, Id)                                                          \
    HRESULT get_##Name(BSTR* v) override {                                            \
        return GetText(v, [&] { return Textos[Campos::c##Name]; });                   \
    }                                                                                 \
    HRESULT put_##Name(BSTR v) override {                                             \
        return Run([&] { Textos[Campos::c##Name] = com::BstrToUtf8(v); });            \
    }
    using Campos = TCampoConverterX;
    TRIVELA_IKVOCONVERTERX_MEMBERS(KVO_TEXTO_)
};

// One invoice received as service taker.
class TconverterXNotasTomadas final
    : public TkvoAutoObject<TconverterXNotasTomadas, IkvoConverterXNotasTomadas> {
public:
    static constexpr const IID& kIID = IID_IkvoConverterXNotasTomadas;
    static constexpr std::string_view kProgID = kProgID_kvoNFSeRetConverterXNotasTomadas;
    static constexpr bool kErrorInfo = true;
    static const com::DispatchTable<TconverterXNotasTomadas>& Table();

    using Campos = TCampoNotasTomadas;
    std::array<std::string, Campos::kCount> Textos;
    // The name is fixed by KVO_FLAG_, which builds it as F plus the member name. A further flag in
    // the interface's list needs a field named the same way, or the class does not compile.
    bool FNextPage = false;

// The accessors work without Run because copying a flag cannot throw. The setter tests against
// zero, so VARIANT_TRUE, which is -1, and a plain 1 both count as true.
#define KVO_FLAG_(Name, Id)                                                                 \
    HRESULT get_##Name(VARIANT_BOOL* v) override {                                           \
        if (!v) return E_POINTER;                                                            \
        *v = com::ToVariantBool(F##Name);                                                    \
        return S_OK;                                                                         \
    }                                                                                        \
    HRESULT put_##Name(VARIANT_BOOL v) override {                                            \
        F##Name = v != 0;                                                                    \
        return S_OK;                                                                         \
    }
    // The list calls the first macro for text members and the second for flags, so every accessor
    // of the interface's list is generated here.
    TRIVELA_IKVOCONVERTERXNOTASTOMADAS_MEMBERS(KVO_TEXTO_, KVO_FLAG_)
#undef KVO_FLAG_
#undef KVO_TEXTO_
};

// The COM return list of the last send, query or cancel: it holds its items.
class TListaRetornoWS final : public TkvoAutoObject<TListaRetornoWS, IkvoListRet> {
public:
    static constexpr const IID& kIID = IID_IkvoListRet;
    static constexpr std::string_view kProgID = "Trivela.kvoNFSeRet";
    static constexpr bool kErrorInfo = false;
    static const com::DispatchTable<TListaRetornoWS>& Table();

    // Moves the caller's reference into the list, which keeps the item alive from then on.
    void Add(com::ComPtr<IkvoConverterX> aItem) { FItems.push_back(std::move(aItem)); }
    // Drops the list's references only; an item that a client still holds lives on until that
    // client releases it.
    void Clear() { FItems.clear(); }
    HRESULT Count(LONG* result) override;
    HRESULT Items(LONG aIndex, IkvoConverterX** result) override;

private:
    std::vector<com::ComPtr<IkvoConverterX>> FItems;
};

// The counterpart of TListaRetornoWS for taken invoices. It also carries a next-page flag, which
// belongs to the list as a whole and is separate from the flag in each record.
class TListaRetornoWSNotasTomadas final
    : public TkvoAutoObject<TListaRetornoWSNotasTomadas, IkvoListRetNotasTomadas> {
public:
    static constexpr const IID& kIID = IID_IkvoListRetNotasTomadas;
    static constexpr std::string_view kProgID = "Trivela.kvoNFSeRetNotasTomadas";
    static constexpr bool kErrorInfo = false;
    static const com::DispatchTable<TListaRetornoWSNotasTomadas>& Table();

    void Add(com::ComPtr<IkvoConverterXNotasTomadas> aItem) { FItems.push_back(std::move(aItem)); }
    // Empties the items but leaves FNextPage as it was, so code that refills a list has to set the
    // flag again.
    void Clear() { FItems.clear(); }
    void SetNextPage(bool aValue) { FNextPage = aValue; }
    HRESULT Count(LONG* result) override;
    HRESULT Items(LONG aIndex, IkvoConverterXNotasTomadas** result) override;
    HRESULT get_NextPage(VARIANT_BOOL* value) override;

private:
    std::vector<com::ComPtr<IkvoConverterXNotasTomadas>> FItems;
    bool FNextPage = false;
};

// The automation object kvoTrivela: one API object, every member forwarded to it.
class TkvoTrivela final : public TkvoAutoObject<TkvoTrivela, IkvoNFSe> {
public:
    static constexpr const IID& kIID = IID_IkvoNFSe;
    static constexpr std::string_view kProgID = kProgID_kvoTrivela;
    static constexpr bool kErrorInfo = true;
    static const com::DispatchTable<TkvoTrivela>& Table();

    // Creates the API object and gives it the folders and e-mail time-out of a new object.
    TkvoTrivela();
    ~TkvoTrivela() override;

    // The reference is borrowed: this object keeps ownership, and the API object must not be used
    // after the automation object is gone. It needs FNFSe to be set.
    TkvoNFSe& NFSe() { return *FNFSe; }
    // Replace the current COM lists with new ones built from the API object's records.
    void AtualizarRetornoWS();
    void AtualizarRetornoWSNotasTomadas();

// The property macros only declare. Each name listed below needs its get_ and put_ bodies defined
// elsewhere, or the server does not link.
#define KVO_TEXT_PROPERTY_(Name)          \
    HRESULT get_##Name(BSTR* v) override; \
    HRESULT put_##Name(BSTR v) override;
#define KVO_VALUE_PROPERTY_(Name, Type)   \
    HRESULT get_##Name(Type* v) override; \
    HRESULT put_##Name(Type v) override;
    KVO_VALUE_PROPERTY_(Ambiente, ::Ambiente)
    KVO_TEXT_PROPERTY_(Cidade)
    KVO_TEXT_PROPERTY_(CNPJ)
    KVO_TEXT_PROPERTY_(DiretorioLog)
    KVO_TEXT_PROPERTY_(EmailAssunto)
    KVO_VALUE_PROPERTY_(EmailAutenticacao, VARIANT_BOOL)
    KVO_TEXT_PROPERTY_(EmailCC)
    KVO_TEXT_PROPERTY_(EmailCCo)
    KVO_TEXT_PROPERTY_(EmailDestinatario)
    KVO_TEXT_PROPERTY_(EmailRemetente)
    KVO_TEXT_PROPERTY_(EmailMensagem)
    KVO_VALUE_PROPERTY_(EmailPorta, LONG)
    KVO_TEXT_PROPERTY_(EmailSenha)
    KVO_TEXT_PROPERTY_(EmailServidorSmtp)
    KVO_TEXT_PROPERTY_(EmailUsuario)
    KVO_VALUE_PROPERTY_(IgnoreInvalidCertificates, VARIANT_BOOL)
    KVO_TEXT_PROPERTY_(InscricaoMunicipal)
    KVO_TEXT_PROPERTY_(Proxy)
    KVO_TEXT_PROPERTY_(Senha)
    KVO_VALUE_PROPERTY_(TimeOut, LONG)
    KVO_VALUE_PROPERTY_(TipoCertificado, ::TipoCertificado)
    KVO_TEXT_PROPERTY_(Usuario)
    KVO_TEXT_PROPERTY_(NomeCertificado)
    HRESULT ListarCertificados(BSTR* result) override;
    // The vtable slots of these overrides come from IkvoNFSe, so reordering the declarations here
    // does not change the binary interface.
    HRESULT EnviarEmail(BSTR aAnexos, VARIANT_BOOL* result) override;
    HRESULT Imprimir(BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados,
                     BSTR aNomeImpressora) override;
    HRESULT VisualizarImpressao(BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados) override;
    HRESULT EditarImpressao(BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados) override;
    HRESULT ExportarImpressaoParaPDF(BSTR aXmlNFSe, BSTR aXmlRPS, BSTR aCamposCustomizados,
                                     BSTR aDiretorioDestinoPDF) override;
    HRESULT LoadConfig(BSTR aConfigFile) override;
    HRESULT SaveConfig(BSTR aConfigFile) override;
    // By COM rules the incoming BSTR stays the caller's, while the result is a new string that the
    // caller must free.
    HRESULT Enviar(BSTR aRq4, BSTR* result) override;
    HRESULT Consultar(BSTR aNumeroNFSe, BSTR aNumeroRPS, BSTR aSerieRPS, BSTR aTipoRPS,
                      BSTR aProtocolo, BSTR* result) override;
    // Declared by hand because it is read-only; the property macros would add a setter too.
    HRESULT get_Versao(BSTR* value) override;
    KVO_VALUE_PROPERTY_(EmailTimeOut, LONG)
    KVO_VALUE_PROPERTY_(ConexaoSegura, VARIANT_BOOL)
    KVO_TEXT_PROPERTY_(PinCode)
    KVO_TEXT_PROPERTY_(CaminhoCertificado)
    KVO_TEXT_PROPERTY_(SenhaCertificado)
    KVO_TEXT_PROPERTY_(DiretorioLogErro)
    KVO_VALUE_PROPERTY_(DiagnosticMode, VARIANT_BOOL)
    KVO_VALUE_PROPERTY_(SalvarLogsEmDisco, VARIANT_BOOL)
    HRESULT ConsultarNotasTomadas(BSTR aNomeCidade, BSTR aDocumentoTomador, BSTR aIMTomador,
                                  BSTR aDocumentoPrestadorConsulente, BSTR aIMPrestadorConsulente,
                                  BSTR aDataInicial, BSTR aDataFinal, BSTR aPagina,
                                  BSTR* result) override;
    KVO_TEXT_PROPERTY_(HttpLibs)
    HRESULT CancelarNota(BSTR aChaveCancelamento) override;
    KVO_TEXT_PROPERTY_(ParametrosExtras)
    KVO_TEXT_PROPERTY_(LogoTipoEmitente)
    KVO_TEXT_PROPERTY_(Arquivos)
    HRESULT get_RetornoWS(IkvoListRet** value) override;
    // By COM rules the list returned carries a reference that the caller releases.
    HRESULT get_RetornoWSNotasTomadas(IkvoListRetNotasTomadas** value) override;
    KVO_TEXT_PROPERTY_(UltimoLogEnvio)
    KVO_TEXT_PROPERTY_(UltimoLogResposta)
    HRESULT AtualizarArquivos() override;
    HRESULT RetornoJson(BSTR* result) override;
    HRESULT RetornoJsonTomadas(BSTR* result) override;
    HRESULT RetornoCSV(BSTR* result) override;
    HRESULT RetornoCSVTomadas(BSTR* result) override;
    HRESULT ConsultarCidadesHomologadas(BSTR* result) override;
    KVO_TEXT_PROPERTY_(DiretorioXmlImpressao)
    HRESULT GetVencimentoCertificado(DATE* result) override;
    KVO_TEXT_PROPERTY_(DelimitadorDoCampoCSV)
    KVO_TEXT_PROPERTY_(DelimitadorDaLinhaCSV)
    KVO_VALUE_PROPERTY_(EmailUseSecureBlackBox, VARIANT_BOOL)
    KVO_VALUE_PROPERTY_(EmailQtdeTentativas, LONG)
    KVO_VALUE_PROPERTY_(EmailUseTLS, ::UseTLS)
    HRESULT ConverterXmlToJson(BSTR aXmlNFSe, BSTR* result) override;
    HRESULT AtualizarVersao(BSTR aVersao, SHORT aOpcoes, VARIANT_BOOL* result) override;
    KVO_VALUE_PROPERTY_(ModoAtualizarArquivos, ::ModoAtualizarArquivos)
    KVO_VALUE_PROPERTY_(RetornoLoteAssincronoLista, VARIANT_BOOL)
#undef KVO_VALUE_PROPERTY_
#undef KVO_TEXT_PROPERTY_

private:
    // Members are destroyed in reverse order, so the two lists below are released before the API
    // object goes.
    std::unique_ptr<TkvoNFSe> FNFSe;
    // A counted reference: replacing the list drops only this object's share, and a client still
    // holding the earlier list keeps it alive.
    com::ComPtr<TListaRetornoWS> FRetornoWS;
    com::ComPtr<TListaRetornoWSNotasTomadas> FRetornoWSNotasTomadas;
};

}  // namespace kvo::kvoTrivela
