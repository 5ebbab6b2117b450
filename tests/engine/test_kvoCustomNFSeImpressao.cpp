// The print settings, the choice of the report model and the print parameter lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kvoConfiguracoesImpressao.h"
#include "engine/kvoNfsePrint.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"
#include "test_kvoCustomNFSe_fixture.h"

namespace kvo::testing {
namespace {

TEST_F(CustomNFSeTest, PrintParametersListTheSettingsWithFullPaths) {
    TConfiguracoesImpressao& impressao = engine_->ConfiguracoesImpressao();
    // Each call returns the same object, so the reference taken once stays valid for the changes
    // below.
    EXPECT_EQ(&impressao, &engine_->ConfiguracoesImpressao());
    // The whole text is compared, which fixes the order of the lines, the CRLF after each one and
    // the empty values of files not set. The towns file and the image folder have defaults even
    // so, and the image folder has no closing slash.
    EXPECT_EQ(impressao.ObterParams(),
              "ArquivoRtm=\r\n"
              "QtdeCopias=1\r\n"
              "ArquivoMunicipios=" + dir_ + "Templates/Impressao/municipios.txt\r\n"
              "DiretorioImagens=" + dir_ + "Templates/Impressao\r\n"
              "ModoImpressao=1\r\n"
              "LogotipoEmitente=\r\n"
              "BrasaoMunicipio=\r\n"
              "FormatoExportacao=1\r\n");

    impressao.SetArquivoRtm("Modelos\\Meu.rtm");
    impressao.SetQtdeCopias(3);
    impressao.SetModoImpressao(printRPS);
    // An absolute path is kept, while the relative brasao.png below is completed with the host's
    // folder.
    impressao.SetLogotipoEmitente("/imagens/logo.png");
    impressao.SetBrasaoMunicipio("brasao.png");
    impressao.SetLineDelimiter(";");
    impressao.SetFormatoExportacao(2);
    // Parsed into a name and value list, so from here on the order of the lines does not matter.
    const rtl::TStringList lines(impressao.ObterParams());
    EXPECT_EQ(lines.Values("ArquivoRtm"), dir_ + "Modelos/Meu.rtm");
    EXPECT_EQ(lines.Values("QtdeCopias"), "3");
    EXPECT_EQ(lines.Values("ModoImpressao"), "2");
    EXPECT_EQ(lines.Values("LogotipoEmitente"), "/imagens/logo.png");
    EXPECT_EQ(lines.Values("BrasaoMunicipio"), dir_ + "brasao.png");
    EXPECT_EQ(lines.Values("FormatoExportacao"), "2");
    // The delimiter is a setting of the object only and is not passed on as a parameter line.
    EXPECT_EQ(lines.IndexOfName("LineDelimiter"), -1);
}

TEST_F(CustomNFSeTest, TheModelOfTheModeIsChosenOnceAndTheSettingsWritten) {
    Load("BLUMENAU");
    TConfiguracoesImpressao& impressao = engine_->ConfiguracoesImpressao();
    impressao.SetModoImpressao(smiRPS);
    impressao.SetFormatoExportacao(4);
    // No model is set yet, so the mode decides: RPS gives ModeloRPS.rtm in the print template
    // folder.
    engine_->ConfigurarModeloImpressao();
    EXPECT_EQ(impressao.ArquivoRtm(), dir_ + "Templates/Impressao/ModeloRPS.rtm");

    const rtl::TStringList& settings = engine_->PrintSettings();
    // The model has to be chosen before the settings are written, otherwise this first line would
    // still be empty.
    EXPECT_TRUE(rtl::StartsStr("ArquivoRtm=" + dir_ + "Templates/Impressao/ModeloRPS.rtm\r\n",
                               settings.Text()));
    EXPECT_EQ(settings.Values("MappingFile"), dir_ + "Esquemas/Mapping.txt");
    EXPECT_EQ(settings.Values("DiretorioTemplates"), dir_ + "Templates/BLUMENAU/");
    // Values would return only the first row of that name, so the rows are collected by hand.
    // FormatoExportacao is expected twice with the same value, although ObterParams writes it
    // once.
    std::vector<std::string> formats;
    for (int i = 0; i < settings.Count(); ++i)
        if (settings.Names(i) == "FormatoExportacao") formats.push_back(settings.ValueFromIndex(i));
    EXPECT_EQ(formats, (std::vector<std::string>{"4", "4"}));

    // The model stays chosen across a change of mode, until it is emptied.
    impressao.SetModoImpressao(smiNFSe);
    engine_->ConfigurarModeloImpressao();
    EXPECT_EQ(impressao.ArquivoRtm(), dir_ + "Templates/Impressao/ModeloRPS.rtm");
    // The settings are written again on each call: the mode is now 1 although the model file is
    // still the one for RPS.
    EXPECT_EQ(engine_->PrintSettings().Values("ModoImpressao"), "1");
    // An empty model name makes the next call choose again, this time by the current mode.
    impressao.SetArquivoRtm("");
    engine_->ConfigurarModeloImpressao();
    EXPECT_EQ(impressao.ArquivoRtm(), dir_ + "Templates/Impressao/ModeloNFSe.rtm");
}

TEST_F(CustomNFSeTest, AModelThatDoesNotExistStopsThePrintBeforeAnything) {
    Load("BLUMENAU");
    // This old line is a marker. If it is still the whole text after the failure, the model was
    // checked before the settings were touched.
    engine_->PrintSettings().SetText("Impressora=anterior");
    engine_->ConfiguracoesImpressao().SetArquivoRtm(dir_ + "Nenhum.rtm");
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { engine_->ConfigurarModeloImpressao(); }),
              "Arquivo de modelo de impressão \"" + dir_ + "Nenhum.rtm\" não foi encontrado.");
    EXPECT_EQ(engine_->PrintSettings().Text(), "Impressora=anterior\r\n");
}

TEST_F(CustomNFSeTest, ModeloImpressaoFollowsThePrintMode) {
    struct Case {
        TkvoModoImpressaoNFSe modo;
        const char* modelo;
    };
    // Both the smi and the print variants of a mode must give the same name. It is the part that
    // varies in the model files, as in ModeloRPS.rtm and ModeloNFSe.rtm.
    for (const Case& c : std::vector<Case>{
             {smiRPS, "RPS"}, {printRPS, "RPS"}, {smiNFSe, "NFSe"}, {printNFSe, "NFSe"}}) {
        engine_->ConfiguracoesImpressao().SetModoImpressao(c.modo);
        EXPECT_EQ(engine_->GetModeloImpressao(), c.modelo) << c.modo;
    }
}

TEST_F(CustomNFSeTest, ThePrintObjectKeepsTheExportFormatBeforeFailing) {
    // The print object works on the engine it is given, so the format passed to the export is
    // found in the engine's own settings afterwards.
    TkvoNfsePrint print(*engine_);
    EXPECT_EQ(print.ArquivoModelo(), "ModeloImpressao.rtm");
    // This engine's mapping has no print datasets.
    EXPECT_NE(MessageOf<EkvoNFSeException>(
                  [&] { print.ExportarDocumentoParaPDF("<Nfse/>", "", dir_ + "nota.html", 2); }),
              "<no exception>");
    // The 2 passed as the last argument is stored before the export fails and is not rolled back.
    EXPECT_EQ(engine_->ConfiguracoesImpressao().FormatoExportacao(), 2);

    const TkvoPrintNfseDatasets& datasets = engine_->PrintNfseDatasets();
    EXPECT_EQ(datasets.GetRootNode(), "Impressao");
    EXPECT_EQ(datasets.RegisterXmlNode(), "/Registro[]");
}

}  // namespace
}  // namespace kvo::testing
