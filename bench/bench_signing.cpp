// Signing every RPS of a batch against the RSA-2048 signature each RPS cannot avoid. The time
// per RPS should stay flat as the batch grows (1 to 1,000 RPS) and close to the raw signature
// (goal: at most 1.3 times). Rows: the raw OpenSSL signature of a SHA-256 digest, then one row
// per batch size with "ms_per_rps" and "ratio_to_raw" (against raw signatures interleaved with
// the batches, one per RPS). The batch signature itself is left out: one more signature per
// batch, whatever its size.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/baltrix/certificates.h"
#include "platform/baltrix/xmldsig.h"
#include "raw_signer.h"

namespace kvo::baltrix {
namespace {

using bench::RawSigner;

// A throw-away RSA-2048 key with a self-signed certificate, as a PFX would give them.
CertificatePtr BenchCertificate() {
    static const CertificatePtr certificate = [] {
        std::shared_ptr<EVP_PKEY> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
        std::shared_ptr<X509> cert(X509_new(), &X509_free);
        if (!key || !cert) throw std::runtime_error("no key");
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("BENCH:11222333000181"),
                                   -1, -1, 0);
        X509_set_issuer_name(cert.get(), name);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
        X509_set_pubkey(cert.get(), key.get());
        if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("no cert");
        auto loaded = std::make_shared<LoadedCertificate>();
        loaded->key = key;
        loaded->certificate = cert;
        return CertificatePtr(loaded);
    }();
    return certificate;
}

constexpr int kRawSignatures = 1000;

// Seconds per raw signature, over 1,000 of them, measured once per run (the raw row).
double RawSignatureSeconds() {
    static const double seconds = [] {
        RawSigner signer(BenchCertificate()->key.get());
        signer.Sign();  // warm-up: the key's Montgomery contexts
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRawSignatures; ++i) signer.Sign();
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return elapsed.count() / kRawSignatures;
    }();
    return seconds;
}

// An ABRASF 2.04 batch with n RPS of realistic size (about 1.2 KB each).
std::string Batch(int n) {
    std::string rps;
    for (int i = 1; i <= n; ++i) {
        const std::string k = std::to_string(i);
        rps += "<Rps><InfDeclaracaoPrestacaoServico Id=\"R" + k + "\"><Rps><IdentificacaoRps>"
               "<Numero>" + k + "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>"
               "<DataEmissao>2026-12-27</DataEmissao><Status>1</Status></Rps>"
               "<Competencia>2026-12-01</Competencia><Servico><Valores>"
               "<ValorServicos>1500.00</ValorServicos><ValorDeducoes>0.00</ValorDeducoes>"
               "<ValorPis>0.00</ValorPis><ValorCofins>0.00</ValorCofins><ValorInss>0.00</ValorInss>"
               "<ValorIr>0.00</ValorIr><ValorCsll>0.00</ValorCsll><Aliquota>2.00</Aliquota>"
               "</Valores><IssRetido>2</IssRetido><ItemListaServico>01.07</ItemListaServico>"
               "<CodigoTributacaoMunicipio>010700</CodigoTributacaoMunicipio>"
               "<Discriminacao>Suporte técnico, manutenção e atualização de sistemas, conforme "
               "contrato " + k + "</Discriminacao><CodigoMunicipio>3550308</CodigoMunicipio>"
               "<ExigibilidadeISS>1</ExigibilidadeISS></Servico><Prestador><CpfCnpj><Cnpj>"
               "11222333000181</Cnpj></CpfCnpj><InscricaoMunicipal>12345678</InscricaoMunicipal>"
               "</Prestador><Tomador><IdentificacaoTomador><CpfCnpj><Cnpj>99888777000166</Cnpj>"
               "</CpfCnpj></IdentificacaoTomador><RazaoSocial>CLIENTE DE TESTE LTDA</RazaoSocial>"
               "<Endereco><Endereco>Rua das Flores</Endereco><Numero>100</Numero>"
               "<Bairro>Centro</Bairro><CodigoMunicipio>3550308</CodigoMunicipio><Uf>SP</Uf>"
               "<Cep>01001000</Cep></Endereco></Tomador><OptanteSimplesNacional>2"
               "</OptanteSimplesNacional><IncentivoFiscal>2</IncentivoFiscal>"
               "</InfDeclaracaoPrestacaoServico></Rps>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><EnviarLoteRpsEnvio "
           "xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><LoteRps Id=\"L1\" versao=\"2.04\">"
           "<NumeroLote>1</NumeroLote><QuantidadeRps>" + std::to_string(n) +
           "</QuantidadeRps><ListaRps>" + rps + "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
}

void BM_RawRsa2048Sha256(benchmark::State& state) {
    RawSigner signer(BenchCertificate()->key.get());
    for (auto _ : state) signer.Sign();
    state.counters["ms_per_signature"] = RawSignatureSeconds() * 1e3;
}
BENCHMARK(BM_RawRsa2048Sha256)->Iterations(kRawSignatures)->Unit(benchmark::kMillisecond);

// Every RPS of an n-RPS batch, RSA-SHA256 and SHA-256, one parse and one serialisation.
void BM_SignBatchRps(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string xml = Batch(n);
    std::vector<std::string> ids;
    for (int i = 1; i <= n; ++i) ids.push_back("R" + std::to_string(i));
    XmlSignatureOptions options;
    options.signatureMethod = SignatureMethod::RsaSha256;
    options.digestMethod = DigestMethod::Sha256;
    const XmlSigner signer(BenchCertificate(), options);
    RawSigner rawSigner(BenchCertificate()->key.get());
    rawSigner.Sign();  // warm-up: the key's Montgomery contexts

    // The raw signatures are interleaved with the batches, one per RPS signed, so that both see
    // the same machine: measured apart, once per run, the ratio moved by a quarter with the load
    // of a shared machine. One per RPS, not more: twenty raw signatures before each batch of
    // one RPS made that batch a third slower on the machine that measured it.
    std::chrono::duration<double> elapsed{}, rawElapsed{};
    double rawSignatures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto rawStart = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) rawSigner.Sign();
        rawElapsed += std::chrono::steady_clock::now() - rawStart;
        rawSignatures += n;
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        std::string signedXml = signer.SignEach(xml, ids);
        elapsed += std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(signedXml);
    }
    const double perRps = elapsed.count() / (static_cast<double>(state.iterations()) * n);
    state.counters["ms_per_rps"] = perRps * 1e3;
    state.counters["ratio_to_raw"] = perRps / (rawElapsed.count() / rawSignatures);
}
BENCHMARK(BM_SignBatchRps)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvo::baltrix
