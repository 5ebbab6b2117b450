// The bundled local test municipality: an ABRASF 2.04 web service on HTTPS 127.0.0.1 for the
// demo. It makes the test PKI on the spot and checks each request as a real service does (the
// WSDL's shape, the official schemas, every signature in place in the data document), refusing
// with the service's error list what fails. It answers the batch reception, the batch and RPS
// queries and the cancellation from a little in-memory state (protocol -> the batch's RPS,
// invoice number -> cancellation) in the WSDL's output shape, writes each request it gets to a
// folder, and stops by itself after a time limit or on SIGTERM/SIGINT.
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/abrasf_service_check.h"
#include "support/fake_municipality.h"
#include "support/test_pki.h"

namespace {

namespace fs = std::filesystem;
using kvo::testing::AbrasfServiceFiles;
using kvo::testing::CannedAnswer;
using kvo::testing::RecordedRequest;
using kvo::testing::XmlEscape;

// Written as the default namespace on the root of an answer, so the child elements are built
// without prefixes.
constexpr const char* kNamespace = "http://www.abrasf.org.br/nfse.xsd";
constexpr const char* kPath = "/nfse";
// Parse refuses a larger value instead of reducing it. Usage repeats the number in its text, so
// the two must change together.
constexpr int kMaxSeconds = 3600;

// ---- reading the requests -------------------------------------------------------------------

// A parsed request; XPath by local-name() so any prefix works. No network, DTD or entities.
class Request {
public:
    // Text that doesn't parse leaves doc_ null without an exception or a message; Values then
    // returns an empty list, and Has and Value follow from it.
    explicit Request(const std::string& aBody)
        : doc_(xmlReadMemory(aBody.data(), static_cast<int>(aBody.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {}
    ~Request() {
        if (doc_) xmlFreeDoc(doc_);
    }
    // The destructor frees the document, so a copy would free it a second time.
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    bool Ok() const { return doc_ != nullptr; }
    bool Has(const std::string& aXPath) const { return !Values(aXPath).empty(); }
    // An absent element and an empty one both give an empty string; Has tells them apart.
    std::string Value(const std::string& aXPath) const {
        const std::vector<std::string> v = Values(aXPath);
        return v.empty() ? std::string() : v.front();
    }
    std::vector<std::string> Values(const std::string& aXPath) const {
        std::vector<std::string> out;
        if (!doc_) return out;
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
        xmlXPathObjectPtr res = xmlXPathEvalExpression(BAD_CAST aXPath.c_str(), ctx);
        // An invalid expression gives a null result and one that doesn't select nodes has no node
        // set; both end as an empty list.
        if (res && res->nodesetval)
            for (int i = 0; i < res->nodesetval->nodeNr; ++i) {
                // The content is a newly allocated copy that must be freed here. A null one still
                // adds an empty string, so the list keeps one entry per selected node, which
                // ReceiveBatch needs to match its lists by position.
                xmlChar* text = xmlNodeGetContent(res->nodesetval->nodeTab[i]);
                out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
                xmlFree(text);
            }
        xmlXPathFreeObject(res);
        xmlXPathFreeContext(ctx);
        return out;
    }

private:
    xmlDocPtr doc_;
};

// Builds one XPath step: El("Rps") gives *[local-name()="Rps"]. Callers join the steps with "/" or
// "//".
std::string El(const char* aName) { return std::string("*[local-name()=\"") + aName + "\"]"; }

// ---- state --------------------------------------------------------------------------------

struct Invoice {
    // One invoice per RPS, created by ReceiveBatch and changed afterwards only by Cancel. numero
    // is also its key in invoices_.
    std::string numero, codigoVerificacao, dataEmissao;
    std::string rpsNumero, rpsSerie, rpsTipo;
    std::string cnpj, inscricaoMunicipal;
    std::string dataCancelamento;  // empty while valid
};

// Keeps invoice numbers instead of copies of the invoices, so a batch query after a cancellation
// shows the cancelled state.
struct Batch {
    std::string numeroLote;
    std::vector<std::string> invoices;  // invoice numbers, in the batch's order
};

// Local time without a zone, 19 characters long. CompNfse relies on the first 10 being the date.
std::string Now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

// Builds an error list with a single entry; aRoot must be the response element of the operation
// being answered.
std::string Errors(const char* aRoot, const char* aCode, const std::string& aMessage) {
    return kvo::testing::ErrorListXml({{aCode, aMessage, "Verifique os dados enviados."}}, aRoot,
                                      kNamespace);
}

class Municipality {
public:
    Municipality(fs::path aRequestsFolder, AbrasfServiceFiles aFiles)
        : requests_(std::move(aRequestsFolder)), files_(std::move(aFiles)) {}

    CannedAnswer Answer(const RecordedRequest& r) {
        // Held for the whole request, so the numbering, the checks and the state change of one
        // request don't mix with another's. The private methods take no lock themselves and count
        // on this one.
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::string action = kvo::testing::AbrasfOperationOf(r, files_);
        // Recorded before the checks, so refused and unknown requests leave a file and use up a
        // number too.
        const std::string file = Record(action.empty() ? "desconhecida" : action, r);
        if (action.empty())
            return CannedAnswer::SoapFault("Operação não atendida pelo município de teste: " +
                                           r.SoapAction());
        // A refused request returns here and doesn't touch the batches or invoices.
        const auto problems = kvo::testing::CheckAbrasfRequest(r, files_);
        if (!problems.empty()) {
            std::cout << "Requisição recusada (" << file << "):\n";
            for (const auto& p : problems) std::cout << "  " << p.codigo << " " << p.mensagem << "\n";
            std::cout << std::flush;
            return kvo::testing::AbrasfRefusal(r, problems, files_);
        }
        const Request req(kvo::testing::AbrasfDataPart(r));
        std::string answer;
        // Errors such as an unknown protocol come back as ordinary answer text, so they too go out
        // in the operation's output envelope as a success. A SOAP fault is kept for operations
        // this service doesn't handle.
        if (action == "RecepcionarLoteRps") answer = ReceiveBatch(req);
        else if (action == "ConsultarLoteRps") answer = QueryBatch(req);
        else if (action == "ConsultarNfsePorRps") answer = QueryRps(req);
        else if (action == "CancelarNfse") answer = Cancel(req);
        else return CannedAnswer::SoapFault("Operação não atendida pelo município de teste: " + action);
        return CannedAnswer::Success(kvo::testing::AbrasfOutputEnvelope(action, answer, files_));
    }

private:

    // The request's file in the requests folder.
    std::string Record(const std::string& aAction, const RecordedRequest& r) {
        // Room for the largest int, 10 digits, plus the dash and the terminator. Zero padding
        // makes the names sort in order of arrival up to 999: "001-RecepcionarLoteRps.xml".
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%03d-", ++requestCount_);
        std::string name = prefix;
        // Characters other than letters and digits become "_", so the action can't add a folder
        // separator to the name.
        for (const char c : aAction) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        const fs::path file = requests_ / (name + ".xml");
        // The temporary stream closes at the end of this statement, so the file is written out
        // before its name is returned.
        std::ofstream(file, std::ios::binary) << r.body;
        return file.string();
    }

    std::string ReceiveBatch(const Request& req) {
        // Rps occurs at two levels: the entry in ListaRps holds the declaration, and the
        // declaration holds another Rps with the identification. The lists below all start from
        // this declaration path.
        const std::string rps = "//" + El("ListaRps") + "/" + El("Rps") + "/" +
                                El("InfDeclaracaoPrestacaoServico");
        // The RPS numbers decide how many invoices are made; the other lists only supply fields.
        const std::vector<std::string> numeros =
            req.Values(rps + "/" + El("Rps") + "/" + El("IdentificacaoRps") + "/" + El("Numero"));
        if (numeros.empty())
            return Errors("EnviarLoteRpsResposta", "E15", "Lote sem RPS");
        // Takes a const char*; the strings behind the c_str() calls below are temporaries that
        // live until the end of their statement, long enough for the query.
        const auto all = [&](const char* aPath) { return req.Values(rps + aPath); };
        const std::vector<std::string> series =
            all(("/" + El("Rps") + "/" + El("IdentificacaoRps") + "/" + El("Serie")).c_str());
        const std::vector<std::string> tipos =
            all(("/" + El("Rps") + "/" + El("IdentificacaoRps") + "/" + El("Tipo")).c_str());
        // The last step is "*", so the document number is picked up whichever child element of
        // CpfCnpj carries it.
        const std::vector<std::string> cnpjs =
            all(("/" + El("Prestador") + "/" + El("CpfCnpj") + "/*").c_str());
        const std::vector<std::string> ims =
            all(("/" + El("Prestador") + "/" + El("InscricaoMunicipal")).c_str());
        // Entry i of a list is taken to belong to RPS i, which holds when every RPS in the batch
        // has the element. Past the end of a shorter list the field is left empty.
        const auto at = [](const std::vector<std::string>& v, size_t i) {
            return i < v.size() ? v[i] : std::string();
        };

        Batch batch;
        batch.numeroLote = req.Value("//" + El("LoteRps") + "/" + El("NumeroLote"));
        // Taken once, so the invoices of a batch and its reception date carry the same time.
        const std::string emissao = Now();
        for (size_t i = 0; i < numeros.size(); ++i) {
            Invoice nota;
            nota.numero = std::to_string(nextInvoice_++);
            // nextProtocol_ is raised only after the loop, so the code carries the number of the
            // batch's own protocol. A first batch of two RPS gives invoices 1001 and 1002, codes
            // CV1001X1 and CV1002X1, and protocol LOCAL1.
            nota.codigoVerificacao = "CV" + nota.numero + "X" + std::to_string(nextProtocol_);
            nota.dataEmissao = emissao;
            nota.rpsNumero = numeros[i];
            nota.rpsSerie = at(series, i);
            nota.rpsTipo = at(tipos, i);
            nota.cnpj = at(cnpjs, i);
            nota.inscricaoMunicipal = at(ims, i);
            // Has to come before the move below, which may leave nota's strings empty.
            batch.invoices.push_back(nota.numero);
            invoices_[nota.numero] = std::move(nota);
        }
        const std::string protocolo = "LOCAL" + std::to_string(nextProtocol_++);
        batches_[protocolo] = batch;
        return std::string("<EnviarLoteRpsResposta xmlns=\"") + kNamespace + "\">" +
               "<NumeroLote>" + XmlEscape(batch.numeroLote) + "</NumeroLote>" +
               "<DataRecebimento>" + emissao + "</DataRecebimento>" +
               "<Protocolo>" + protocolo + "</Protocolo></EnviarLoteRpsResposta>";
    }

    std::string CompNfse(const Invoice& n) const {
        // Values that came in with a request are escaped; the number, code and dates are made by
        // this class and need none. The RPS date is the date part of the invoice's own issue time,
        // since the one in the request isn't kept.
        std::string xml = "<CompNfse><Nfse versao=\"2.04\"><InfNfse Id=\"nfse" + n.numero + "\">" +
                          "<Numero>" + n.numero + "</Numero>" +
                          "<CodigoVerificacao>" + n.codigoVerificacao + "</CodigoVerificacao>" +
                          "<DataEmissao>" + n.dataEmissao + "</DataEmissao>" +
                          "<DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico>" +
                          "<Rps><IdentificacaoRps><Numero>" + XmlEscape(n.rpsNumero) +
                          "</Numero><Serie>" + XmlEscape(n.rpsSerie) + "</Serie><Tipo>" +
                          XmlEscape(n.rpsTipo) + "</Tipo></IdentificacaoRps>" +
                          "<DataEmissao>" + n.dataEmissao.substr(0, 10) + "</DataEmissao></Rps>" +
                          "<Prestador><CpfCnpj><Cnpj>" + XmlEscape(n.cnpj) +
                          "</Cnpj></CpfCnpj><InscricaoMunicipal>" + XmlEscape(n.inscricaoMunicipal) +
                          "</InscricaoMunicipal></Prestador>" +
                          "</InfDeclaracaoPrestacaoServico></DeclaracaoPrestacaoServico>" +
                          "</InfNfse></Nfse>";
        // The cancellation block appears only on a cancelled invoice; it is what tells a querying
        // client about the cancellation.
        if (!n.dataCancelamento.empty())
            xml += "<NfseCancelamento versao=\"2.04\"><Confirmacao>" + Pedido(n) + "<DataHora>" +
                   n.dataCancelamento + "</DataHora></Confirmacao></NfseCancelamento>";
        return xml + "</CompNfse>";
    }

    // Rebuilds the cancellation request from the stored invoice instead of keeping the one
    // received, so the Id and the cancellation code are fixed. CompNfse and Cancel share it and so
    // give the same confirmation.
    static std::string Pedido(const Invoice& n) {
        return "<Pedido><InfPedidoCancelamento Id=\"C1\"><IdentificacaoNfse><Numero>" + n.numero +
               "</Numero><CpfCnpj><Cnpj>" + XmlEscape(n.cnpj) + "</Cnpj></CpfCnpj>" +
               "<InscricaoMunicipal>" + XmlEscape(n.inscricaoMunicipal) +
               "</InscricaoMunicipal></IdentificacaoNfse><CodigoCancelamento>1" +
               "</CodigoCancelamento></InfPedidoCancelamento></Pedido>";
    }

    std::string QueryBatch(const Request& req) const {
        const std::string protocolo = req.Value("//" + El("Protocolo"));
        const auto found = batches_.find(protocolo);
        if (found == batches_.end())
            return Errors("ConsultarLoteRpsResposta", "E10", "Lote não encontrado: " + protocolo);
        std::string lista;
        // at() finds every number because ReceiveBatch stores the invoice along with the number
        // and nothing is ever erased. The invoice XML is built anew on each query from the current
        // state.
        for (const std::string& numero : found->second.invoices) lista += CompNfse(invoices_.at(numero));
        // The situation is a constant: the invoices exist from the moment the batch is received,
        // so a query never finds a batch still pending.
        return std::string("<ConsultarLoteRpsResposta xmlns=\"") + kNamespace + "\">" +
               "<Situacao>4</Situacao><ListaNfse>" + lista +
               "</ListaNfse></ConsultarLoteRpsResposta>";
    }

    std::string QueryRps(const Request& req) const {
        const std::string base = "//" + El("IdentificacaoRps") + "/";
        const std::string numero = req.Value(base + El("Numero"));
        const std::string serie = req.Value(base + El("Serie"));
        const std::string tipo = req.Value(base + El("Tipo"));
        // A scan in the map's text order of invoice numbers, returning the first match. The three
        // values are compared as text, so "01" and "1" are different numbers. If an RPS was sent
        // twice, the earlier key in that order answers.
        for (const auto& [_, nota] : invoices_)
            if (nota.rpsNumero == numero && nota.rpsSerie == serie && nota.rpsTipo == tipo)
                return std::string("<ConsultarNfseRpsResposta xmlns=\"") + kNamespace +
                       "\">" + CompNfse(nota) + "</ConsultarNfseRpsResposta>";
        return Errors("ConsultarNfseRpsResposta", "E92",
                      "RPS " + numero + "/" + serie + "/" + tipo + " não encontrado");
    }

    std::string Cancel(const Request& req) {
        const std::string numero =
            req.Value("//" + El("InfPedidoCancelamento") + "/" + El("IdentificacaoNfse") + "/" +
                      El("Numero"));
        // The invoice number alone selects the invoice; the provider given in the request isn't
        // compared.
        const auto found = invoices_.find(numero);
        if (found == invoices_.end())
            return Errors("CancelarNfseResposta", "E78", "NFS-e " + numero + " não encontrada");
        Invoice& nota = found->second;
        // A second cancellation is refused and the first date stays as it was.
        if (!nota.dataCancelamento.empty())
            return Errors("CancelarNfseResposta", "E79", "NFS-e " + numero + " já está cancelada");
        // The stored time is also the one sent back, so later queries repeat the date the client
        // got here.
        nota.dataCancelamento = Now();
        return std::string("<CancelarNfseResposta xmlns=\"") + kNamespace + "\">" +
               "<RetCancelamento><NfseCancelamento versao=\"2.04\"><Confirmacao>" +
               Pedido(nota) + "<DataHora>" + nota.dataCancelamento +
               "</DataHora></Confirmacao></NfseCancelamento></RetCancelamento>" +
               "</CancelarNfseResposta>";
    }

    // Guards the counters and both maps below, which last as long as the process; nothing is
    // reloaded from the requests folder.
    std::mutex mutex_;
    fs::path requests_;
    AbrasfServiceFiles files_;
    int requestCount_ = 0;
    long nextInvoice_ = 1001;
    long nextProtocol_ = 1;
    std::map<std::string, Batch> batches_;
    std::map<std::string, Invoice> invoices_;
};

// ---- command line -------------------------------------------------------------------------

struct Options {
    fs::path folder;
    // Starts from the source tree's files; --esquemas and --wsdl each replace one path and leave
    // the other at its default.
    AbrasfServiceFiles files = AbrasfServiceFiles::FromSourceTree();
    std::optional<fs::path> portFile;
    int seconds = 300;
};

void Usage() {
    std::cerr << "uso: trivela_local_municipality --pasta PASTA [--arquivo-porta ARQUIVO] "
                 "[--segundos N] [--esquemas PASTA] [--wsdl ARQUIVO]\n"
                 "  PASTA/pki: CA (ca.pem), certificado do cliente (cliente.pfx, senha em senha.txt)\n"
                 "  PASTA/requisicoes: cada requisição recebida\n"
                 "  --esquemas: pasta com ABRASF204/ e ABRASF100/ (padrão: data/Esquemas do código-fonte)\n"
                 "  --wsdl: WSDL ABRASF 2.x com os tipos (padrão: tests/support/wsdl/HAlagoinhasBA-WebISS.wsdl)\n"
                 "  termina após N segundos (padrão 300, no máximo 3600) ou com SIGTERM/SIGINT\n";
}

// An unknown option, or one without its value at the end of the line, rejects the whole command
// line.
std::optional<Options> Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--pasta" && hasValue) {
            o.folder = argv[++i];
        } else if (arg == "--arquivo-porta" && hasValue) {
            o.portFile = fs::path(argv[++i]);
        } else if (arg == "--esquemas" && hasValue) {
            o.files.schemaFolder = argv[++i];
        } else if (arg == "--wsdl" && hasValue) {
            o.files.wsdlFile = argv[++i];
        } else if (arg == "--segundos" && hasValue) {
            // atoi gives 0 for text that isn't a number, so the range test refuses "abc" as well;
            // "30s" is read as 30.
            o.seconds = std::atoi(argv[++i]);
            if (o.seconds <= 0 || o.seconds > kMaxSeconds) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (o.folder.empty()) return std::nullopt;
    return o;
}

// The test PKI's files the host needs, copied out of its private folder (removed at exit).
void WritePki(const fs::path& aFolder, const kvo::testing::TestPki& aPki) {
    fs::create_directories(aFolder);
    // Without this option copy_file fails when the target exists, so a second run with the same
    // folder would stop here.
    const auto copy = fs::copy_options::overwrite_existing;
    fs::copy_file(aPki.CaPem(), aFolder / "ca.pem", copy);
    fs::copy_file(aPki.ClientPfx(), aFolder / "cliente.pfx", copy);
    // A newline follows the password, so whoever reads the file must strip it.
    std::ofstream(aFolder / "senha.txt") << aPki.PfxPassword() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = Parse(argc, argv);
    if (!options) {
        Usage();
        return 2;
    }
    // Blocked before any thread starts, so only the wait below takes these signals.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    // The file system calls below throw on failure; the handler turns that into a message and
    // status 1.
    try {
        // libxml2 wants its global state set up from one thread before others parse, and the
        // server answers requests while this thread waits.
        xmlInitParser();
        const kvo::testing::TestPki& pki = kvo::testing::TestPki::Shared();
        const fs::path pkiFolder = options->folder / "pki";
        const fs::path requests = options->folder / "requisicoes";
        WritePki(pkiFolder, pki);
        // Record only opens files and doesn't create folders, so this one must exist before the
        // first request.
        fs::create_directories(requests);

        // Declared before the server because the handler holds a reference to it: locals are
        // destroyed in reverse order, so the server goes first.
        Municipality municipality(requests, options->files);
        kvo::testing::FakeMunicipality server({.transport = kvo::testing::FakeMunicipality::Transport::Https,
                                               .clientCert = kvo::testing::FakeMunicipality::ClientCert::Optional,
                                               .serverCert = kvo::testing::FakeMunicipality::ServerCert::Trusted,
                                               .pki = &pki});
        server.Route("POST", kPath, "", CannedAnswer::Handler([&](const RecordedRequest& r) {
                         return municipality.Answer(r);
                     }));

        const std::string url = server.Url(kPath);
        // Done after the route is installed, so a program that waits for this file finds the
        // service path in place.
        if (options->portFile) {
            // The temporary lies next to its target, on the same file system, which rename needs
            // to replace the target in one step.
            const fs::path temporary = options->portFile->string() + ".tmp";
            std::ofstream(temporary) << server.Port() << "\n";
            fs::rename(temporary, *options->portFile);  // readers never see a half-written file
        }
        std::cout << "Município de teste local em " << url << " (porta " << server.Port() << ")\n"
                  << "  CA: " << (pkiFolder / "ca.pem").string() << "\n"
                  << "  certificado do cliente: " << (pkiFolder / "cliente.pfx").string()
                  << " (senha " << pki.PfxPassword() << ")\n"
                  << "  requisições recebidas: " << requests.string() << "\n"
                  << "  esquemas: " << options->files.schemaFolder << "\n"
                  << "  WSDL: " << options->files.wsdlFile << "\n"
                  << "  termina em " << options->seconds << " s ou com SIGTERM/SIGINT" << std::endl;

        const timespec limit{options->seconds, 0};
        // Gives the signal's number, or -1 once the limit has passed, hence the test for a
        // positive value below. This thread only waits; the handler does the work meanwhile.
        const int signal = sigtimedwait(&stops, nullptr, &limit);
        // Stopped before the summary, so the number of requests is read after serving has ended.
        server.Stop();
        std::cout << (signal > 0 ? "Sinal recebido" : "Tempo esgotado") << "; "
                  << server.Requests().size() << " requisições atendidas." << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "trivela_local_municipality: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
