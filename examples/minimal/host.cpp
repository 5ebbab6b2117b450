// A minimal complete host in C++20: creates Trivela.kvoTrivela through the COM runtime, loads
// a configuration file, lists the certificates and, given an RQ4 file, sends it, queries the
// batch by its protocol and cancels the first invoice the query returned, printing every
// return record. The server must be registered first (trivela-regsvr).
//
//   c++ -std=c++20 host.cpp $(pkg-config --cflags --libs trivela) -o host_cpp
//   ./host_cpp CONFIG [RQ4]
//
// Exit status 0 when every call succeeded.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "trivela/trivela.h"

namespace {

using kvo::com::BstrToUtf8;
using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Utf8ToBstr;


// A failed member: its HRESULT and the description of the thread's error information.
bool Failed(const char* member, HRESULT hr) {
    if (SUCCEEDED(hr)) return false;
    std::printf("%s falhou: HRESULT 0x%08X", member, static_cast<unsigned>(hr));
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        Bstr description;
        info->GetDescription(description.Out());
        std::printf(": %s", description.Text().c_str());
    }
    std::printf("\n");
    return true;
}

struct Returns {
    std::string protocolo;  // of the first record
    std::string chave;      // the first cancellation key
};

Returns PrintReturns(IkvoNFSe& nfse) {
    Returns returns;
    ComPtr<IkvoListRet> list;
    if (Failed("RetornoWS", nfse.get_RetornoWS(list.Put())) || !list) return returns;
    LONG count = 0;
    list->Count(&count);
    std::printf("RetornoWS: %d item(ns)\n", static_cast<int>(count));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IkvoConverterX> item;
        if (FAILED(list->Items(i, item.Put()))) continue;
        Bstr status, motivo, numero, protocolo, chave;
        item->get_Status(status.Out());
        item->get_Motivo(motivo.Out());
        item->get_NumeroNFSe(numero.Out());
        item->get_Protocolo(protocolo.Out());
        item->get_ChaveCancelamento(chave.Out());
        std::printf("  [%d] Status=%s Motivo=%s NumeroNFSe=%s Protocolo=%s ChaveCancelamento=%s\n",
                    static_cast<int>(i), status.Text().c_str(), motivo.Text().c_str(),
                    numero.Text().c_str(), protocolo.Text().c_str(), chave.Text().c_str());
        if (i == 0) returns.protocolo = protocolo.Text();
        if (returns.chave.empty()) returns.chave = chave.Text();
    }
    return returns;
}

int Run(IkvoNFSe& nfse, const char* config, const char* rq4File) {
    Bstr result;
    if (Failed("LoadConfig", nfse.LoadConfig(Bstr(config).Get()))) return 1;
    nfse.get_Cidade(result.Out());
    std::printf("LoadConfig: cidade %s\n", result.Text().c_str());

    if (Failed("ListarCertificados", nfse.ListarCertificados(result.Out()))) return 1;
    std::printf("ListarCertificados: %s\n", result.Text().c_str());
    if (!rq4File) return 0;

    std::ifstream in(rq4File, std::ios::binary);
    if (!in) {
        std::printf("Não foi possível ler %s\n", rq4File);
        return 1;
    }
    const Bstr rq4(std::string(std::istreambuf_iterator<char>(in), {}));
    if (Failed("Enviar", nfse.Enviar(rq4.Get(), result.Out()))) return 1;
    std::printf("Enviar: %s\n", result.Text().c_str());
    Returns returns = PrintReturns(nfse);

    if (!returns.protocolo.empty()) {
        // The last argument, aProtocolo, selects the batch query; the others stay empty.
        const Bstr protocolo(returns.protocolo);
        if (Failed("Consultar", nfse.Consultar(nullptr, nullptr, nullptr, nullptr, protocolo.Get(),
                                               result.Out())))
            return 1;
        std::printf("Consultar (protocolo %s): %s\n", returns.protocolo.c_str(),
                    result.Text().c_str());
        returns = PrintReturns(nfse);
    }
    if (!returns.chave.empty()) {
        if (Failed("CancelarNota", nfse.CancelarNota(Bstr(returns.chave).Get()))) return 1;
        std::printf("CancelarNota (%s)\n", returns.chave.c_str());
        PrintReturns(nfse);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "uso: %s CONFIGURACAO [RQ4]\n", argv[0]);
        return 2;
    }
    // Every thread that uses COM objects initialises COM first.
    if (Failed("CoInitialize", CoInitialize(nullptr))) return 1;
    int status = 1;
    {
        CLSID clsid{};
        ComPtr<IkvoNFSe> nfse;
        if (!Failed("CLSIDFromProgID (registre com trivela-regsvr)",
                    CLSIDFromProgID(u"Trivela.kvoTrivela", &clsid)) &&
            !Failed("CoCreateInstance", CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                                                         IID_IkvoNFSe, nfse.PutVoid())))
            status = Run(*nfse.Get(), argv[1], argc == 3 ? argv[2] : nullptr);
    }
    CoUninitialize();
    return status;
}
