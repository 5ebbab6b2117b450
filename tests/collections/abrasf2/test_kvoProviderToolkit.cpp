// The toolkit's data-driven pieces: the delimiter of generated RPS lists, the header clean-up
// list of SH3, answer status tables and the Id rewriting of the batch-signing family.
#include "collections/toolkit/kvoProviderToolkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoSH3Collection.h"

namespace kvo::testing {
namespace {

TEST(ProviderToolkitTest, TheDelimiterGoesAroundAndBetweenTheOuterRpsOnly) {
    const std::string lista =
        "<ListaRps><Rps><InfDeclaracaoPrestacaoServico><Rps><N>1</N></Rps></InfDeclaracaoPrestacaoServico></Rps>"
        "<Rps><InfDeclaracaoPrestacaoServico><Rps><N>2</N></Rps></InfDeclaracaoPrestacaoServico></Rps></ListaRps>";
    EXPECT_EQ(DelimitarListaRps(lista, ""), lista);
    const std::string d = DelimitarListaRps(lista, "|");
    EXPECT_EQ(d, "<ListaRps>|<Rps><InfDeclaracaoPrestacaoServico><Rps><N>1</N></Rps></InfDeclaracaoPrestacaoServico>"
                 "</Rps>|<Rps><InfDeclaracaoPrestacaoServico><Rps><N>2</N></Rps></InfDeclaracaoPrestacaoServico>"
                 "</Rps>|</ListaRps>");
}

TEST(ProviderToolkitTest, TheHeaderCleaning) {
    struct Caso {
        std::string entrada, saida;
    };
    const std::vector<Caso> casos{
        {"<a>&lt;b/&gt;</a>", "<a>&lt;b/&gt;</a>"},  // no header: unchanged
        {"<r><NFSECABECMSG>&lt;x/&gt;</NFSECABECMSG></r>", "<r><NFSECABECMSG><x/></NFSECABECMSG></r>"},
        {"<r><nfseCabecMsg><![CDATA[<?xml version=\"1.0\" encoding=\"utf-8\"?><c/>]]></nfseCabecMsg></r>",
         "<r><nfseCabecMsg><c/>]]></nfseCabecMsg></r>"},
    };
    for (const Caso& c : casos) EXPECT_EQ(kvoSH3Collection::LimparCabecalho(c.entrada), c.saida) << c.entrada;
}

TEST(ProviderToolkitTest, TheFirstStatusRuleThatHoldsWins) {
    constexpr TkvoRegraStatus regras[] = {
        {TkvoTesteStatus::NoExiste, "//*[local-name()='Numero']", "LoteNotas", "4"},
        {TkvoTesteStatus::ContemTextoSemCaixa, "convertidos com sucesso", "LoteNotas", "4"},
        {TkvoTesteStatus::NoExiste, "//*[local-name()='Codigo']", "ListaErros", "3"},
    };
    EXPECT_EQ(ClassificarResposta("<r><Codigo>1</Codigo>CONVERTIDOS COM SUCESSO</r>", regras).TipoRetorno, "LoteNotas");
    EXPECT_EQ(ClassificarResposta("<r><Codigo>1</Codigo></r>", regras).SituacaoLote, "3");
    EXPECT_EQ(ClassificarResposta("nada", regras).TipoRetorno, "undefined");
}

TEST(ProviderToolkitTest, RpsIdsAreRewrittenFromTheirNumbers) {
    const std::string lote =
        "<EnviarLoteRpsEnvio><LoteRps><ListaRps>"
        "<Rps><InfDeclaracaoPrestacaoServico Id=\"x\"><Rps><IdentificacaoRps><Numero> 15 </Numero></IdentificacaoRps>"
        "</Rps></InfDeclaracaoPrestacaoServico></Rps>"
        "<Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps/></Rps></InfDeclaracaoPrestacaoServico></Rps>"
        "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    const std::string xml = RegerarIdsRps(lote, "Id");
    EXPECT_NE(xml.find("<InfDeclaracaoPrestacaoServico Id=\"RPS_15\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<InfDeclaracaoPrestacaoServico Id=\"\">"), std::string::npos) << xml;
    EXPECT_EQ(RegerarIdsRps("<Outro><InfDeclaracaoPrestacaoServico Id=\"x\"/></Outro>", "Id"),
              "<Outro><InfDeclaracaoPrestacaoServico Id=\"x\"/></Outro>");
    EXPECT_NE(IncluirIdLoteRps(lote, "Id").find("<LoteRps Id=\"L1\">"), std::string::npos);
}

}  // namespace
}  // namespace kvo::testing
