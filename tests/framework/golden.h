// Golden request files of the framework tests: a request is compared with its file under
// tests/framework/fixtures/golden/ after Canonical XML 1.0 of both, so that attribute order,
// quoting and the form of empty elements do not matter. TRIVELA_UPDATE_GOLDEN=1 rewrites the
// files from what the test produced.
#pragma once

#include <gtest/gtest.h>
#include <libxml/c14n.h>
#include <libxml/xmlmemory.h>

#include <cstdlib>
#include <string>

#include "platform/rtl/paths.h"
#include "platform/xml/xml_document.h"

namespace kvo::testing {

// Drops the text nodes made only of blanks: the golden files are indented, requests are not.
inline void RemoveBlankText(xml::Node aNo) {
    for (xml::Node filho = aNo.FirstChild(); filho;) {
        const xml::Node proximo = filho.NextSibling();
        if (filho.NodeType() == xml::NodeKind::Text &&
            filho.Text().find_first_not_of(" \t\r\n") == std::string::npos)
            aNo.RemoveChild(filho);
        else if (filho.NodeType() == xml::NodeKind::Element)
            RemoveBlankText(filho);
        filho = proximo;
    }
}

// aXml in Canonical XML 1.0 without comments and blank text nodes; text that does not parse
// is returned as it is, so that the comparison shows it.
inline std::string CanonicalXml(const std::string& aXml) {
    try {
        xml::Document documento(aXml);
        RemoveBlankText(documento.DocumentElement());
        xmlChar* saida = nullptr;
        const int tamanho = xmlC14NDocDumpMemory(documento.Raw(), nullptr, XML_C14N_1_0, nullptr, 0, &saida);
        if (tamanho < 0) return aXml;
        std::string texto(reinterpret_cast<const char*>(saida), static_cast<size_t>(tamanho));
        xmlFree(saida);
        return texto;
    } catch (const xml::EXmlError&) {
        return aXml;
    }
}

// aXml without its xmldsig Signature elements, whose values change with the test key.
inline std::string WithoutSignatures(const std::string& aXml) {
    xml::Document documento(aXml);
    for (const xml::Node& assinatura : documento.SelectNodes(
             "//*[local-name()='Signature' and namespace-uri()='http://www.w3.org/2000/09/xmldsig#']"))
        assinatura.ParentNode().RemoveChild(assinatura);
    return documento.Xml();
}

inline ::testing::AssertionResult MatchesGolden(const std::string& aNome, const std::string& aXml) {
    const std::string arquivo = TRIVELA_SOURCE_DIR "/tests/framework/fixtures/golden/" + aNome;
    const std::string obtido = CanonicalXml(aXml);
    if (const char* atualizar = std::getenv("TRIVELA_UPDATE_GOLDEN"); atualizar && std::string(atualizar) == "1") {
        rtl::ForceDirectories(rtl::ExtractFilePath(arquivo));
        rtl::WriteFileBytes(arquivo, obtido + "\n");
        return ::testing::AssertionSuccess();
    }
    if (!rtl::FileExists(arquivo)) return ::testing::AssertionFailure() << "no golden file " << arquivo;
    const std::string esperado = CanonicalXml(rtl::ReadFileBytes(arquivo));
    if (obtido == esperado) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << aNome << " differs\n  expected: " << esperado
                                         << "\n  actual:   " << obtido;
}

}  // namespace kvo::testing
