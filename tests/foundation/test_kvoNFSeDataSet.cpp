/*
 * Checks the invoice data set facade from two sides: the editing calls a program makes itself, and
 * RQ4 text that is loaded and turned into the batch XML. A test first stores a mapping file, and
 * mostly a schema, in the fixture's folder, then names the mapping and calls CreateDataSets,
 * because fields and datasets can be reached only after that. Editing follows a state that
 * Incluir, Editar, Salvar and Cancelar move along, and a call made in the wrong state raises an
 * exception whose exact Portuguese text is compared. The later tests compare whole XML strings or
 * record dumps, so field order and empty elements count too.
 */
#include "foundation/kvoNFSeDataSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/rq4_fixture.h"

namespace kvo {
namespace {

using testing::LoteMapping;
using testing::LoteTest;
using testing::MessageOf;

// Expected by two cases below, Salvar and SalvarParte without an earlier Incluir, so both calls
// must keep the same wording.
const std::string kNotOpen =
    "O Dataset principal ainda não foi aberto, é necessário abrí-lo para inclusão ou edição antes de continuar.";

class NFSeDataSet : public LoteTest {
protected:
    // Returns a facade whose datasets exist but in which no record is open yet. The order matters:
    // CreateDataSets reads the mapping named just before it. What it raises passes through to the
    // caller, which the test of invalid obligatory values relies on.
    std::unique_ptr<TkvoNFSeDataSet> Facade(const std::string& aMapping = LoteMapping(), const std::string& aFolder = "") {
        auto facade = std::make_unique<TkvoNFSeDataSet>();
        facade->SetMappingFileName(PutLote(aMapping, aFolder));
        facade->CreateDataSets();
        return facade;
    }
};

TEST_F(NFSeDataSet, EditingFollowsTheStateOfTheFacade) {
    using Steps = std::function<void(TkvoNFSeDataSet&)>;
    // An empty message means that the steps must run to the end without an exception.
    struct Case {
        const char* name;
        Steps steps;
        std::string message;
    };
    // The successful case has to stay last, since the checks after the loop pick it with
    // cases.back().
    const std::vector<Case> cases = {
        {"save before opening", [](TkvoNFSeDataSet& f) { f.Salvar(); }, kNotOpen},
        {"include twice", [](TkvoNFSeDataSet& f) { f.Incluir(); f.Incluir(); },
         "Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar."},
        {"edit while including", [](TkvoNFSeDataSet& f) { f.Incluir(); f.Editar(); },
         "Edição não permitida. O Dataset está aberto, salve-o antes de continuar."},
        {"part before opening", [](TkvoNFSeDataSet& f) { f.IncluirParte("Servico"); },
         "Inclusão não permitida. Abra o dataset principal para inclusão antes de continuar."},
        {"edit part before opening", [](TkvoNFSeDataSet& f) { f.EditarParte("Servico"); },
         "Edição não permitida. Abra o dataset principal para edição antes de continuar."},
        {"save part before opening", [](TkvoNFSeDataSet& f) { f.SalvarParte("Servico"); }, kNotOpen},
        {"cancel, then include and save",
         [](TkvoNFSeDataSet& f) {
             // Cancelar must give up the open inclusion, otherwise the second Incluir would raise
             // the "salve-o antes de continuar" message. Salvar must in turn leave a state from
             // which Editar is accepted.
             f.Incluir();
             f.Cancelar();
             f.Incluir();
             f.Campo("NumeroRps").SetAsString("1");
             f.Salvar();
             f.Editar();
             f.Campo("NumeroRps").SetAsString("2");
             f.Salvar();
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new facade for each case keeps the state left by one failed sequence from deciding the
        // next.
        auto facade = Facade();
        std::string message;
        try {
            c.steps(*facade);
        } catch (const EkvoNFSeException& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, c.message);
    }
    // The facades of the loop are gone by now, so the successful steps run once more to look at
    // their result: one record, because Editar changes the saved record and adds none, with the
    // number going from "1" to "2".
    auto facade = Facade();
    cases.back().steps(*facade);
    EXPECT_EQ(facade->Count(), 1);
    EXPECT_EQ(facade->State(), nfseBrowse);
    EXPECT_EQ(facade->Campo("NumeroRps").AsString(), "2");
}

TEST_F(NFSeDataSet, CampoOpensARecordOfItsDatasetWhileIncluding) {
    auto facade = Facade();
    facade->Incluir();
    facade->Campo("Descricao").SetAsString("serviço");  // the Servico dataset gets a record
    // The part is saved before the main record, while the main dataset is still open; without an
    // open main dataset SalvarParte raises.
    facade->SalvarParte("Servico");
    facade->Salvar();
    TKvoXSDClientDataSet& servico = *facade->XSDDataSet().GetDataSetByName("Servico");
    EXPECT_EQ(servico.RecordCount(), 1);
    EXPECT_EQ(servico.FieldByName("Descricao").AsString(), "serviço");

    EXPECT_FALSE(facade->CampoExiste("Handle"));
    // Blanks around a name are ignored, but a name of blanks alone is an error and not merely a
    // field that does not exist.
    EXPECT_TRUE(facade->CampoExiste(" Obs "));
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { facade->CampoExiste(" "); }),
              "O nome do campo a ser pesquisado não foi informado");
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { facade->Campo("Nada"); }), "Campo \"Nada\" não encontrado");
    // The long texts of the layouts get their own sizes.
    EXPECT_EQ(facade->Campo("Discriminacao").Size(), 4000);
    EXPECT_EQ(facade->Campo("NumeroRps").Size(), 255);
}

TEST_F(NFSeDataSet, MissingMappingFileIsReported) {
    TkvoNFSeDataSet facade;
    // Nothing was stored under this name, so CreateDataSets must fail, and the flag checked last
    // must still say that no datasets were generated.
    facade.SetMappingFileName(root_ + "Mapping.txt");
    EXPECT_EQ(MessageOf<EkvoNFSeDatasetException>([&] { facade.CreateDataSets(); }),
              "O caminho do arquivo configurado: \"" + root_ +
                  "Mapping.txt\", no existe. Utilize o caminho do Mapping.txt pertencente ao padro da cidade.");
    EXPECT_FALSE(facade.XSDDataSet().DataSetsGerados());
}

TEST_F(NFSeDataSet, ObligatoryFieldsAreWrittenEmptyAndNullRemovesAField) {
    // A field is marked either by its name or by its full path, and with "true" or "1"; "0" leaves
    // Descricao optional.
    auto facade = Facade(LoteMapping("", "[OBRIGATORIEDADE]\nObs=true\nLote/Rps/Discriminacao=1\nDescricao=0\n"));
    // The first RPS leaves out both obligatory fields and gets them as empty elements. The second
    // sets them to null, in either letter case and with blanks around it, and that removes them
    // although they are obligatory.
    facade->LoadFromRQ4(
        "formato=rq4\nINCLUIR\nNumeroLote=1\nSALVAR\n"
        "INCLUIRRPS\nNumeroRps=1\nSALVARRPS\n"
        "INCLUIRRPS\nNumeroRps=2\nObs= null \nDiscriminacao=NULL\nSALVARRPS\n");
    EXPECT_EQ(facade->LoteXML(),
              "<Lote><Numero>1</Numero>"
              "<Rps><NumeroRps>1</NumeroRps><Obs/><Discriminacao/></Rps>"
              "<Rps><NumeroRps>2</NumeroRps></Rps></Lote>");

    // "sim" is not an accepted flag value. The error already comes up while the facade is being
    // built, and the folder of its own keeps these files apart from the ones used above.
    EXPECT_EQ(MessageOf<EkvoNFSeDatasetException>(
                  [&] { Facade(LoteMapping("", "[OBRIGATORIEDADE]\nObs=sim\n"), "sim/"); }),
              "Obrigatoriedade inválida para o campo Obs");
}

// The GINFES layout sends a CPF in the CNPJ element, with the prefix "CPF".
const std::string kGinfesSchema =
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    "<xsd:element name=\"EnviarLoteRpsEnvio\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"Cpf\" type=\"xsd:string\" minOccurs=\"0\"/>"
    "<xsd:element name=\"Cnpj\" type=\"xsd:string\" minOccurs=\"0\"/>"
    "<xsd:element name=\"Rps\" maxOccurs=\"unbounded\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"CpfPrestador\" type=\"xsd:string\" minOccurs=\"0\"/>"
    "<xsd:element name=\"CnpjPrestador\" type=\"xsd:string\" minOccurs=\"0\"/>"
    "</xsd:sequence></xsd:complexType></xsd:element>"
    "</xsd:sequence></xsd:complexType></xsd:element></xsd:schema>";

// Cpf and Cnpj are mapped to separate sibling elements, in the batch header and in the Rps, so the
// dump shows which of the two a value ended up in.
const std::string kGinfesMapping =
    "[ENVIAR]\nXsdFile=lote.xsd\nXSDElementName=EnviarLoteRpsEnvio\n"
    "[comandos]\nEnviarLoteRpsEnvio.Insert=INCLUIR\nEnviarLoteRpsEnvio.Post=SALVAR\n"
    "Rps.Insert=INCLUIRRPS\nRps.Post=SALVARRPS\n"
    "[EnviarLoteRpsEnvio]\nCpf=EnviarLoteRpsEnvio/Cpf\nCnpj=EnviarLoteRpsEnvio/Cnpj\n"
    "CpfPrestador=EnviarLoteRpsEnvio/Rps/CpfPrestador\nCnpjPrestador=EnviarLoteRpsEnvio/Rps/CnpjPrestador\n";

TEST_F(NFSeDataSet, GinfesCpfRuleAppliesToAGinfesFolderAndEveryBatch) {
    // The second batch has a Cnpj in its header and a Cpf in its Rps. The rule must therefore
    // decide for each record by itself: 33333333000100 stays as it is while 44444444444 becomes
    // CPF44444444444 in CnpjPrestador.
    const std::string text =
        "formato=rq4\n"
        "INCLUIR\nCpf=11111111111\nSALVAR\nINCLUIRRPS\nCpfPrestador=22222222222\nSALVARRPS\n"
        "INCLUIR\nCnpj=33333333000100\nSALVAR\nINCLUIRRPS\nCpfPrestador=44444444444\nSALVARRPS\n";
    struct Case {
        std::string folder;
        std::string records;
    };
    const Case cases[] = {
        {"Esquemas/ginfes/",
         "EnviarLoteRpsEnvio: Cnpj=CPF11111111111\n  Rps: CnpjPrestador=CPF22222222222\n\n"
         "EnviarLoteRpsEnvio: Cnpj=33333333000100\n  Rps: CnpjPrestador=CPF44444444444\n\n"},
        // Only a folder of that very name: one whose name merely contains it is another layout.
        {"Esquemas/NOGINFES/",
         "EnviarLoteRpsEnvio: Cpf=11111111111\n  Rps: CpfPrestador=22222222222\n\n"
         "EnviarLoteRpsEnvio: Cnpj=33333333000100\n  Rps: CpfPrestador=44444444444\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Put(c.folder + "lote.xsd", kGinfesSchema);
        TkvoNFSeDataSet facade;
        facade.SetMappingFileName(Put(c.folder + "Mapping.txt", kGinfesMapping));
        facade.CreateDataSets();
        facade.LoadFromRQ4(text);
        // The result is not needed here; the call stands before the dump so that the records are
        // compared as they are once the XML has been built.
        facade.LoteXML();
        EXPECT_EQ(testing::DumpRecords(facade.XSDDataSet()), c.records);
    }
}

}  // namespace
}  // namespace kvo
