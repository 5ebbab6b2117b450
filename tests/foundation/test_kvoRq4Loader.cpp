/*
 * Checks how Rq4 text, given directly or as a file path, becomes records in a dataset model. The
 * fixture builds a model from a mapping, loads the text and dumps the records as indented text, so
 * a whole result can be compared at once. The remaining tests cover faults in the text, input
 * refused before loading, and the treatment of long values and of encodings.
 */
#include "foundation/kvoRq4Loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/kvoXSDDataset.h"
#include "foundation/rq4_fixture.h"
#include "platform/rtl/strings.h"

namespace kvo {
namespace {

using testing::DumpRecords;
using testing::LoteMapping;
using testing::LoteTest;
using testing::MessageOf;

class Rq4Loader : public LoteTest {
protected:
    std::unique_ptr<TkvoXSDDataset> Model(const std::string& aMapping = LoteMapping()) {
        return std::make_unique<TkvoXSDDataset>(PutLote(aMapping), "ENVIAR", true);
    }
    // Loads aText into a fresh model and returns its records.
    std::string Load(const std::string& aText, const std::string& aMapping = LoteMapping()) {
        // Each call replaces the model, so records from an earlier Load never mix in. Keeping it
        // in a member lets a test look at the datasets afterwards.
        model = Model(aMapping);
        model->LoadFromRq4(aText);
        return DumpRecords(*model);
    }
    std::unique_ptr<TkvoXSDDataset> model;
};

TEST_F(Rq4Loader, HeaderIsSkippedUntilTheFirstCommandAndCommandsIgnoreCase) {
    // NumeroLote appears before the first command and is dropped as header text; the one after
    // "incluir" is stored. The lot is saved before the Rps begins, yet the Rps still hangs from
    // it. Blank lines inside a record are passed over.
    const std::string records = Load(
        "formato=rq4\r\nPadrao=Orfeno\r\nNumeroLote=header, not a field\r\n"
        "incluir\r\nNumeroLote=7\r\nSALVAR\r\n"
        "IncluirRps\r\nnumerorps=15\r\nObs=a=b\r\n\r\n  \r\n"
        "INCLUIRSERVICO\r\nDescricao=primeiro\r\nSALVARSERVICO\r\n"
        "INCLUIRSERVICO\r\nDescricao=segundo\r\nSALVARSERVICO\r\n"
        "SALVARRPS\r\n");
    EXPECT_EQ(records,
              "Lote: NumeroLote=7\n"
              "  Rps: NumeroRps=15 Obs=a=b\n"
              "    Servico: Descricao=primeiro\n"
              "    Servico: Descricao=segundo\n"
              "  \n"
              "\n");
}

TEST_F(Rq4Loader, ValueIsTheTextAfterTheFirstEqualsSign) {
    // The line is split at its first equals sign, so "Obs=Obs=x" gives the value "Obs=x". Blanks
    // around a value belong to it and are kept.
    Load("formato=rq4\nINCLUIR\nSALVAR\nINCLUIRRPS\nObs=Obs=x\nDiscriminacao= a=b= \nSALVARRPS\n");
    TKvoXSDClientDataSet& rps = *model->GetDataSetByName("Rps");
    rps.First();
    EXPECT_EQ(rps.FieldByName("Obs").AsString(), "Obs=x");
    EXPECT_EQ(rps.FieldByName("Discriminacao").AsString(), " a=b= ");
}

TEST_F(Rq4Loader, TextFaultsAreReportedWithTheirLineNumber) {
    struct Case {
        std::string text;
        std::string message;
    };
    // A fault tied to a line ends with a carriage return and the line number. A known field used
    // in the wrong record names the dataset instead, and a text without commands has no line to
    // point to.
    const Case cases[] = {
        // Unknown names count every line of the text, header and blank lines included.
        {"formato=rq4\n\nINCLUIR\nNumeroLote=1\n\nDesconhecido=2\n", "Campo inválido: Desconhecido\rLinha 6"},
        // After the first command a keyword with a blank in front is a field line without "=".
        {"formato=rq4\nINCLUIR\n SALVAR\n", "Campo inválido: \rLinha 3"},
        {"formato=rq4\nINCLUIR\nNumeroLote=\xC3\xA7\xE7\n", "Texto Rq4 com codificação inválida: não é UTF-8.\rLinha 3"},
        {"formato=rq4\nINCLUIR\nSALVAR\nINCLUIRRPS\nDescricao=x\n",
         "Campo \"Descricao\" não encontrado no DataSet \"Rps\"."},
        {"formato=rq4\nNumeroLote=1\n", "Nenhuma linha do Rq4 é um comando da seção [comandos] do mapeamento."},
        // A text cut short, or a record never saved: the request would hold fewer records
        // than its counts say.
        {"formato=rq4\nINCLUIR\nSALVAR\nINCLUIRRPS\nNumeroRps=1\nSALVARRPS\nINCLUIRRPS\n",
         "Registro do Rq4 aberto e não salvo: INCLUIRRPS\rLinha 7"},
        {"formato=rq4\nINCLUIR\nNumeroLote=1\nINCLUIRRPS\nNumeroRps=1\nSALVARRPS\n",
         "Registro do Rq4 aberto e não salvo: INCLUIR\rLinha 2"},
        {"formato=rq4\nINCLUIR\nSALVAR\nIncluirRps\nNumeroRps=1\nINCLUIRRPS\nSALVARRPS\n",
         "Registro do Rq4 aberto e não salvo: IncluirRps\rLinha 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MessageOf<EkvoXSDException>([&] { Load(c.text); }), c.message);
    }
}

TEST_F(Rq4Loader, InputThatIsNoRq4TextIsRefusedBeforeLoading) {
    struct Case {
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {"", "Conteúdo do Rq4 informado inválido."},
        {"INCLUIR\nNumeroLote=1\nSALVAR\n", "Conteúdo do Rq4 informado inválido."},
        {"/nao/existe/lote.rq4", "Arquivo RQ4 não foi encontrado no caminho \"/nao/existe/lote.rq4\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // These refusals carry EkvoNFSeException, unlike the faults found inside a text, which are
        // EkvoXSDException.
        EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Load(c.input); }), c.message);
    }
    // Given directly, an empty text is "nothing to load".
    model = Model();
    // Using the converter directly bypasses the check in LoadFromRq4 that refuses an empty input
    // with another message.
    TKvoConvertRq4ToDataSet loader(model.get());
    loader.SetFileContent("");
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { loader.PopulaDataSet(); }), "Arquivo Rq4 não atribuído.");
}

TEST_F(Rq4Loader, IgnoredUnknownNamesAreSkipped) {
    model = Model(LoteMapping("IgnoreUnknownElements=1\n"));
    // The " SALVAR" line is skipped with the unknown name: the lot is left open, which the end
    // of the text reports.
    EXPECT_EQ(MessageOf<EkvoXSDException>(
                  [&] { model->LoadFromRq4("formato=rq4\nINCLUIR\nNumeroLote=1\nOutro=2\n SALVAR\n"); }),
              "Registro do Rq4 aberto e não salvo: INCLUIR\rLinha 2");
    // A failed load is not rolled back: the lot stays in the insert state with the values read so
    // far.
    EXPECT_EQ(model->DsPrincipal()->State(), dataset::dsInsert);
    EXPECT_EQ(model->DsPrincipal()->FieldByName("NumeroLote").AsString(), "1");
}

TEST_F(Rq4Loader, LongValuesAreCutToTheFieldSizeInCharacters) {
    // Each "ç" takes two bytes in UTF-8. A cut at 255 bytes would leave 127 of them and half of
    // another; counting characters keeps 255 whole ones.
    Load("formato=rq4\nINCLUIR\nSALVAR\nINCLUIRRPS\nObs=" + rtl::DupeString("ç", 300) + "\nSALVARRPS\n");
    TKvoXSDClientDataSet& rps = *model->GetDataSetByName("Rps");
    rps.First();
    EXPECT_EQ(rps.FieldByName("Obs").AsString(), rtl::DupeString("ç", 255));
}

TEST_F(Rq4Loader, FileInWindows1252IsDecodedAndLoadingTwiceAppends) {
    // The byte E3 followed by "o" is not valid UTF-8 but is "ã" in Windows-1252. A file is decoded
    // that way, whereas such a byte in directly given text is an error.
    const std::string file = Put("lote.rq4", "formato=rq4\r\nINCLUIR\r\nNumeroLote=S\xE3o\r\nSALVAR\r\n");
    model = Model();
    model->LoadFromRq4(file);
    // The second load goes into the same model, so its lot is added after the first one.
    model->LoadFromRq4(file);
    EXPECT_EQ(DumpRecords(*model), "Lote: NumeroLote=São\n\nLote: NumeroLote=São\n\n");
}

}  // namespace
}  // namespace kvo
