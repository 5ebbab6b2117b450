/*
 * Unpacks the XML document that a posted JSON body carries and tests it in stages: packing,
 * parsing, root name, schema and signatures. Trouble with packing or parsing ends the check at
 * once, since there is no tree to look at; the later stages all run and add to one list, and an
 * empty list means acceptance. The request hook at the end lets bodies without a known member
 * through, stores the list in the request's refusal field and turns a non-empty one into an HTTP
 * 400 answer.
 */
#include "support/nacional_service_check.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

#include "support/signed_xml_check.h"

#ifndef TRIVELA_SOURCE_DIR
#error "TRIVELA_SOURCE_DIR must name the source tree"
#endif

namespace kvo::testing {
namespace {

constexpr const char* kNamespace = "http://www.sped.fazenda.gov.br/nfse";

// The documents the service takes packed in a JSON member.
struct PackedDocument {
    const char* member;
    const char* root;
    const char* schema;
};
constexpr PackedDocument kDocuments[] = {
    {"dpsXmlGZipB64", "DPS", "DPS_v1.01.xsd"},
    {"pedidoRegistroEventoXmlGZipB64", "pedRegEvento", "pedRegEvento_v1.01.xsd"},
};

// The parse runs with exceptions off, so a malformed body gives a discarded value, which is not an
// object and ends as nullptr. A body with both members counts as the one listed first in
// kDocuments. The result points into that constant table, so it outlives the request.
const PackedDocument* DocumentOf(const RecordedRequest& request) {
    const auto json = nlohmann::json::parse(request.body, nullptr, false);
    if (!json.is_object()) return nullptr;
    for (const auto& d : kDocuments)
        if (json.contains(d.member)) return &d;
    return nullptr;
}

// Gives "{namespace}name", or the bare name without a namespace, so a root called DPS in no
// namespace or in another one does not match the expected name.
std::string NodeName(xmlNodePtr n) {
    const std::string name = reinterpret_cast<const char*>(n->name);
    return n->ns ? "{" + std::string(reinterpret_cast<const char*>(n->ns->href)) + "}" + name : name;
}

}  // namespace

NacionalServiceFiles NacionalServiceFiles::FromSourceTree() {
    return {TRIVELA_SOURCE_DIR "/data/Esquemas/NACIONAL/libxml2", ""};
}

bool CarriesNacionalDocument(const RecordedRequest& request) {
    return DocumentOf(request) != nullptr;
}

std::vector<ErrorMessage> CheckNacionalRequest(const RecordedRequest& request,
                                               const NacionalServiceFiles& files) {
    const PackedDocument* packed = DocumentOf(request);
    if (!packed)
        return {{kNacionalCodigoForma, "O corpo não é um objeto JSON com o documento compactado.",
                 "Envie {\"dpsXmlGZipB64\": …} ou {\"pedidoRegistroEventoXmlGZipB64\": …}."}};
    std::string text;
    try {
        text = UnpackJsonMember(request.body, packed->member);
    } catch (const std::exception& e) {
        return {{kNacionalCodigoForma,
                 std::string("O membro ") + packed->member + " não está em gzip + Base64 (" +
                     e.what() + ").",
                 "Compacte o XML com gzip e codifique em Base64."}};
    }
    std::string error;
    const XmlDoc doc = ParseServiceXml(text, error);
    if (!doc)
        return {{kNacionalCodigoForma, "O documento não é um XML bem formado (" + error + ").",
                 "Envie o XML do documento."}};

    std::vector<ErrorMessage> problems;
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    const std::string expected = "{" + std::string(kNamespace) + "}" + packed->root;
    // A wrong root does not end the check: an event request sent in dpsXmlGZipB64 is still
    // measured against DPS_v1.01.xsd, and its signatures are still verified.
    if (NodeName(root) != expected)
        problems.push_back({kNacionalCodigoForma,
                            std::string("O membro ") + packed->member + " leva " + expected +
                                ", não " + NodeName(root) + ".",
                            "Envie o documento do membro."});
    for (const auto& m : SchemaErrors(files.schemaFolder + "/" + packed->schema, doc.get(), root))
        problems.push_back({kNacionalCodigoEsquema, m, "Corrija o documento conforme o esquema."});
    // SignatureErrors returns nothing for a document without signatures, so their absence has to
    // be reported here.
    if (Signatures(root).empty())
        problems.push_back({kNacionalCodigoAssinatura, "O documento não está assinado.",
                            "Assine o documento com o certificado do emitente."});
    for (const auto& m : SignatureErrors(doc.get(), root, files.trustedCaPem))
        problems.push_back({kNacionalCodigoAssinatura, m,
                            "O documento não pode mudar depois de assinado."});
    return problems;
}

CannedAnswer NacionalRefusal(const std::vector<ErrorMessage>& messages) {
    // Starting from an array makes an empty list come out as [] and not null; the ordered type
    // keeps the members in the order written.
    nlohmann::ordered_json erros = nlohmann::ordered_json::array();
    for (const auto& m : messages)
        erros.push_back({{"Codigo", m.codigo}, {"Descricao", m.mensagem}, {"Complemento", m.correcao}});
    return CannedAnswer::Json(nlohmann::ordered_json{{"erros", erros}}.dump(), 400);
}

void FakeMunicipality::CheckNacionalRequests(bool on) {
    if (!on) return SetRequestCheck("nacional", {});
    SetRequestCheck("nacional", [](RecordedRequest& r) -> std::optional<CannedAnswer> {
        // A body that is not JSON, or has neither member, is not refused here, so the first E900
        // of CheckNacionalRequest does not arise through this hook.
        if (!CarriesNacionalDocument(r)) return std::nullopt;
        r.refusal = CheckNacionalRequest(r);
        if (r.refusal.empty()) return std::nullopt;
        return NacionalRefusal(r.refusal);
    });
}

}  // namespace kvo::testing
