// Rendering layouts to PDF, read back with poppler's tools: pages and bands, sub-details that
// run over the page, pictures (JPEG kept as JPEG), choosers, and bad input that names the file
// and element at fault while the target stays as it was.
#include <cairo.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/report/report_layout.h"
#include "platform/report/report_pictures.h"
#include "platform/report/report_render.h"
#include "platform/rtl/paths.h"
#include "support/lsan_fonts.h"

namespace kvo::report {
namespace {

// Only standard output is collected, so a command whose errors matter must redirect them itself,
// as Texto does with 2>&1. If the command cannot be started the result is empty, and the searches
// for expected text then fail.
std::string Saida(const std::string& aComando) {
    std::string saida;
    if (FILE* p = popen(aComando.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) saida.append(buf, n);
        pclose(p);
    }
    return saida;
}

// Writes a real 16 by 16 JPEG, so the tests need no picture file of their own.
void GravarJpeg(const std::string& aArquivo) {
    jpeg_compress_struct info;
    jpeg_error_mgr erro;
    // The error manager has to be in place before jpeg_create_compress, which already reports its
    // failures through it.
    info.err = jpeg_std_error(&erro);
    jpeg_create_compress(&info);
    FILE* f = std::fopen(aArquivo.c_str(), "wb");
    jpeg_stdio_dest(&info, f);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults are chosen from in_color_space, so the input fields must be set before this
    // call and any special setting after it.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    // One row is 16 pixels of 3 bytes, 48 bytes in all. The same row is written until the
    // library's own next_scanline counter reaches the height of 16.
    std::vector<unsigned char> linha(16 * 3, 200);
    while (info.next_scanline < info.image_height) {
        JSAMPROW p = linha.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    // Finishing flushes the last buffered data and the end marker to the file, so the file can be
    // closed only afterwards.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
}

void GravarPng(const std::string& aArquivo) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
    cairo_surface_write_to_png(s, aArquivo.c_str());
    cairo_surface_destroy(s);
}

// Each test works in its own temporary directory, removed with all its content afterwards. The
// path ends in a delimiter, so file names are simply appended to it.
class RenderTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("report")); }
    void TearDown() override { rtl::RemoveTree(dir_); }

    // Binary mode keeps the bytes as given, null bytes included. The temporary stream closes at
    // the end of its statement, so the file is complete before its path is returned.
    std::string Modelo(const std::string& aNome, const std::string& aTexto) {
        std::ofstream(dir_ + aNome, std::ios::binary) << aTexto;
        return dir_ + aNome;
    }
    // The extras go before the detail, inside the same layout element. That is where the page
    // header and footer are placed.
    static std::string Layout(const std::string& aDetalhe, const std::string& aExtras = "") {
        return "<layout>" + aExtras + "<detail pipeline=\"Dados\" newpage=\"true\">" + aDetalhe + "</detail></layout>";
    }
    // Two invoices, the second with 60 service lines.
    static TDados Dados() {
        TTabela servicos{"Servicos", {"Descricao"}, {}};
        // Copied while still without rows, so both tables share name and field but get their own
        // lines: one for the first invoice, 60 for the second.
        TTabela muitos = servicos;
        for (int i = 1; i <= 60; ++i) muitos.linhas.push_back({{"linha " + std::to_string(i)}, {}});
        servicos.linhas.push_back({{"uma linha"}, {}});
        return {{"Dados", {"Numero", "Imagem"}, {{{"1", ""}, {servicos}}, {{"2", ""}, {muitos}}}},
                {"Config", {"Ambiente"}, {{{"2"}, {}}}}};
    }
    std::string Texto(const std::string& aPdf) { return Saida("pdftotext -raw '" + aPdf + "' - 2>&1"); }

    std::string dir_;
};

TEST_F(RenderTest, DetailRowsStartPagesAndSubDetailsRunOverWithHeaderAndFooterRepeated) {
    const std::string modelo = Modelo(
        "m.rtm", Layout("<band height=\"10\"><text w=\"100\" h=\"6\">Nota ${Numero}</text></band>"
                        "<subdetail pipeline=\"Servicos\"><header height=\"6\"><text w=\"50\" h=\"5\">Serviços</text>"
                        "</header><band height=\"8\"><field w=\"100\" h=\"6\" value=\"Descricao\"/></band></subdetail>",
                        "<pageheader height=\"8\"><text w=\"100\" h=\"6\">Cabeçalho</text></pageheader>"
                        "<pagefooter height=\"6\"><text w=\"100\" h=\"5\">Página ${Pagina}</text></pagefooter>"));
    // Invoice 1 fits on one page. The 60 service bands of invoice 2, each 8 high, need 480 in all
    // and run on to a second page, which makes three pages.
    RenderizarPdf(CarregarLayout(modelo), Dados(), dir_ + "saida.pdf");
    const std::string info = Saida("pdfinfo '" + dir_ + "saida.pdf'");
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    const std::string texto = Texto(dir_ + "saida.pdf");
    // "linha 60" proves that no row was lost at the page break, and "Página 3" that the page
    // number goes on counting across invoices.
    for (const char* esperado : {"Nota 1", "uma linha", "Nota 2", "linha 60", "Página 3"})
        EXPECT_NE(texto.find(esperado), std::string::npos) << esperado;
    // One page header per page.
    std::size_t cabecalhos = 0;
    // The search restarts one byte after each hit. The count must equal the number of pages, so
    // the page that only continues invoice 2 needs its header too.
    for (std::size_t p = texto.find("Cabeçalho"); p != std::string::npos; p = texto.find("Cabeçalho", p + 1)) ++cabecalhos;
    EXPECT_EQ(cabecalhos, 3u);
}

TEST_F(RenderTest, PicturesAreDrawnAndAJpegIsEmbeddedAsItIs) {
    GravarJpeg(dir_ + "logo.jpg");
    GravarPng(dir_ + "brasao.png");
    TPicture figura;
    // The loaders judge the content and answer false for another format or a missing file, without
    // raising. A caller can therefore try one after the other.
    EXPECT_TRUE(LoadJpegPicture(dir_ + "logo.jpg", figura));
    EXPECT_EQ(figura.Width(), 16);
    EXPECT_FALSE(LoadJpegPicture(dir_ + "brasao.png", figura));
    EXPECT_TRUE(LoadPngPicture(dir_ + "brasao.png", figura));
    EXPECT_FALSE(LoadPngPicture(dir_ + "nada.png", figura));

    // Imagem is empty in both invoices, so the third image resolves to "sem-arquivo.jpg", which
    // does not exist. Rendering must still finish: an absent picture is tolerated, unlike a file
    // that exists but is no picture.
    const std::string modelo =
        Modelo("m.rtm", Layout("<band height=\"30\"><image w=\"20\" h=\"20\" file=\"logo.jpg\"/>"
                               "<image x=\"30\" w=\"20\" h=\"20\" file=\"brasao.png\"/>"
                               "<image x=\"60\" w=\"20\" h=\"20\" value=\"${Imagem}sem-arquivo.jpg\"/></band>"));
    RenderizarPdf(CarregarLayout(modelo), Dados(), dir_ + "saida.pdf");
    // The listing names the encoding of each embedded picture. It says jpeg only for a stream
    // stored as JPEG, so a logo decoded to plain pixels would fail here.
    const std::string imagens = Saida("pdfimages -list '" + dir_ + "saida.pdf'");
    EXPECT_NE(imagens.find("jpeg"), std::string::npos) << imagens;
    EXPECT_NE(imagens.find("image"), std::string::npos) << imagens;
}

TEST_F(RenderTest, AChooserPicksTheLayoutByTheData) {
    Modelo("rps.rtm", Layout("<band height=\"10\"><text w=\"50\" h=\"6\">RPS</text></band>"));
    Modelo("nota.rtm", Layout("<band height=\"10\"><text w=\"50\" h=\"6\">NOTA</text></band>"));
    // Config.Ambiente is "2" in Dados(), so the when test is false and the otherwise file is used.
    // Both layouts are named without a directory and are found beside the chooser.
    const std::string escolha = Modelo("escolha.rtm",
                                       "<choose><when test=\"Config.Ambiente = '1'\" file=\"rps.rtm\"/>"
                                       "<otherwise file=\"nota.rtm\"/></choose>");
    RenderizarPdf(CarregarLayout(escolha), Dados(), dir_ + "saida.pdf");
    const std::string texto = Texto(dir_ + "saida.pdf");
    EXPECT_NE(texto.find("NOTA"), std::string::npos);
    EXPECT_EQ(texto.find("RPS"), std::string::npos);
}

TEST_F(RenderTest, BadInputNamesTheFileAndElementAndLeavesTheTargetAsItWas) {
    // The name promises a picture but the content is text, so the failure has to come from reading
    // the bytes.
    std::ofstream(dir_ + "texto.jpg") << "não sou uma imagem";
    struct Caso {
        const char* nome;
        std::string modelo;
        std::vector<std::string> mensagem;
    };
    // The first layout is built with an explicit length of 16 because it ends in null bytes, which
    // a plain C string would cut off. The line breaks inside the other layouts move the faulty
    // element, so the reported line number (1, 2 or 3) is really tested.
    const std::vector<Caso> casos = {
        {"modelo de outro editor", std::string("TPF0\x0bTppReport\0", 16), {"m.rtm", "não está no formato de layout"}},
        {"XML mal formado", "<layout><detail>", {"m.rtm", "inválido", "linha"}},
        {"elemento desconhecido", Layout("<band height=\"5\">\n<circle/></band>"), {"m.rtm", "<circle> (linha 2)"}},
        {"campo desconhecido", Layout("<band height=\"5\">\n\n<text w=\"9\">${Nada}</text></band>"),
         {"m.rtm", "<text> (linha 3)", "campo \"Nada\" desconhecido"}},
        {"imagem que não é imagem", Layout("<band height=\"5\"><image w=\"9\" file=\"texto.jpg\"/></band>"),
         {"m.rtm", "<image> (linha 1)", "texto.jpg", "não é uma imagem"}},
        {"sub-detalhe sem tabela", Layout("<subdetail pipeline=\"Itens\"><band height=\"5\"/></subdetail>"),
         {"m.rtm", "\"Itens\""}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Rewritten for every case, so each one starts with a target of known content.
        std::ofstream(dir_ + "saida.pdf") << "anterior";
        std::string mensagem;
        // Loading and rendering share the try block, as either may reject the input. If neither
        // raises, the message stays empty and the searches below fail.
        try {
            RenderizarPdf(CarregarLayout(Modelo("m.rtm", caso.modelo)), Dados(), dir_ + "saida.pdf");
        } catch (const EReportError& e) {
            mensagem = e.what();
        }
        for (const std::string& parte : caso.mensagem) EXPECT_NE(mensagem.find(parte), std::string::npos) << mensagem;
        EXPECT_EQ(rtl::ReadFileBytes(dir_ + "saida.pdf"), "anterior");
        // Looks for leftovers of an unfinished write named after the target with a further suffix.
        // The dot at the end of the pattern keeps saida.pdf itself from matching.
        for (const auto& entrada : std::filesystem::directory_iterator(dir_))
            EXPECT_EQ(entrada.path().filename().string().find("saida.pdf."), std::string::npos) << entrada.path();
    }
}

}  // namespace
}  // namespace kvo::report
