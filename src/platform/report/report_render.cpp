/*
 * Lays out a report from a TLayout and its TDados and writes it as a PDF. Escolher first settles
 * which layout applies; Renderizador then walks the detail rows, drawing bands downwards from y in
 * millimetres and breaking the page when one does not fit. Texts come from Avaliador and
 * Preencher, which look fields up in Contexto, whose stack of current rows Renderizador pushes and
 * pops as it goes. Lengths are turned into points through kPt on their way to cairo and Pango.
 * Output streams into a temporary file that takes the target's name only once it is complete.
 */
#include "platform/report/report_render.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <qrencode.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/report/report_functions.h"
#include "platform/report/report_pictures.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo::report {

namespace {

// An A4 width of 210 mm comes to about 595.3 points.
constexpr double kPt = 72.0 / 25.4;  // points per millimetre
// Applied on both sides, so a text box loses 1.2 mm of width and of height. Measuring and drawing
// must use the same value, or grown bands stop matching their text.
constexpr double kFolga = 0.6;       // inner padding of texts, millimetres

// ---- expressions ---------------------------------------------------------------------------

struct Posicao {
    const TTabela* tabela;
    std::size_t linha;
};

// Resolves field names for expressions. It keeps a reference to the data and pointers to the
// stacked tables, so both must outlive it, and each Empilhar needs its Desempilhar.
class Contexto {
public:
    Contexto(const TDados& aDados) : FDados(aDados) {}

    void Empilhar(const TTabela& aTabela, std::size_t aLinha) { FPilha.push_back({&aTabela, aLinha}); }
    void Desempilhar() { FPilha.pop_back(); }
    void SetPagina(int aPagina) { FPagina = aPagina; }

    // Looks from the innermost stacked row outwards, then in the first row of the top-level
    // tables. A child row therefore hides a parent field of the same name, and Table.Name is the
    // way to reach the parent's. Pagina is answered before any lookup, so a data field of that
    // name cannot be reached without its table.
    std::string Campo(const std::string& aNome) const {
        if (rtl::SameText(aNome, "Pagina")) return rtl::IntToStr(FPagina);
        const auto ponto = aNome.find('.');
        if (ponto != std::string::npos) {
            const std::string tabela = aNome.substr(0, ponto), campo = aNome.substr(ponto + 1);
            // The first table with the right name decides: if it lacks the field, Valor raises
            // instead of searching further.
            for (auto it = FPilha.rbegin(); it != FPilha.rend(); ++it)
                if (rtl::SameText(it->tabela->nome, tabela)) return Valor(*it->tabela, it->linha, campo, aNome);
            for (const TTabela& t : FDados)
                if (rtl::SameText(t.nome, tabela)) return Valor(t, 0, campo, aNome);
            throw EReportError("a tabela \"" + tabela + "\" do campo \"" + aNome + "\" não existe");
        }
        for (auto it = FPilha.rbegin(); it != FPilha.rend(); ++it)
            if (it->tabela->IndiceCampo(aNome) >= 0) return it->tabela->Valor(it->linha, aNome);
        for (const TTabela& t : FDados)
            if (t.IndiceCampo(aNome) >= 0) return t.Valor(0, aNome);
        throw EReportError("campo \"" + aNome + "\" desconhecido");
    }

private:
    static std::string Valor(const TTabela& t, std::size_t aLinha, const std::string& aCampo,
                             const std::string& aNome) {
        if (t.IndiceCampo(aCampo) < 0) throw EReportError("campo \"" + aNome + "\" desconhecido");
        return t.Valor(aLinha, aCampo);
    }

    const TDados& FDados;
    std::vector<Posicao> FPilha;
    int FPagina = 1;
};

// Only blank text, "0" and "false" count as false. Other spellings such as "0.0" or "no" are true.
bool Verdadeiro(const std::string& v) {
    const std::string t = rtl::Trim(v);
    return !t.empty() && t != "0" && !rtl::SameText(t, "false");
}

// comparison := operand [("=" | "<>") operand]; operand := term {"+" term};
// term := 'text' | number | Name(args) | Name | Table.Name
class Avaliador {
public:
    Avaliador(const std::string& aTexto, const Contexto& aContexto) : s(aTexto), ctx(aContexto) {}

    std::string Avaliar() {
        std::string v = Comparacao();
        Espacos();
        // Whatever the grammar could not take is an error. Only one comparison fits per level, so
        // a = b = c stops at the second sign.
        if (p != s.size()) Erro("texto inesperado");
        return v;
    }

private:
    [[noreturn]] void Erro(const std::string& aMotivo) const {
        // Positions are reported from 1 and count bytes, so an accented letter in UTF-8 moves them
        // by more than one.
        throw EReportError("expressão \"" + s + "\" inválida: " + aMotivo + " na posição " +
                           rtl::IntToStr(int(p) + 1));
    }
    void Espacos() {
        while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
    }
    bool Aceitar(const char* aSimbolo) {
        Espacos();
        const std::size_t n = std::char_traits<char>::length(aSimbolo);
        // p moves only on a match, which lets callers try one symbol after another from the same
        // place. Blanks are skipped either way.
        if (s.compare(p, n, aSimbolo) != 0) return false;
        p += n;
        return true;
    }
    std::string Comparacao() {
        const std::string a = Operando();
        // Blanks around values do not count (texts read from XML keep their line breaks).
        if (Aceitar("<>")) return rtl::Trim(Operando()) != rtl::Trim(a) ? "true" : "false";
        if (Aceitar("=")) return rtl::Trim(Operando()) == rtl::Trim(a) ? "true" : "false";
        return a;
    }
    std::string Operando() {
        std::string v = Termo();
        while (Aceitar("+")) v += Termo();
        return v;
    }
    std::string Termo() {
        Espacos();
        if (p >= s.size()) Erro("fim inesperado");
        if (s[p] == '\'') {
            std::string texto;
            for (++p;; ++p) {
                if (p >= s.size()) Erro("texto sem aspa final");
                if (s[p] == '\'') {
                    // A doubled quote stands for one quote inside the text: 'd''água' yields
                    // d'água.
                    if (p + 1 < s.size() && s[p + 1] == '\'') {
                        texto += '\'';
                        ++p;
                        continue;
                    }
                    ++p;
                    return texto;
                }
                texto += s[p];
            }
        }
        const std::size_t inicio = p;
        // Bytes from 0x80 up are let through so that names with accented UTF-8 letters stay in one
        // piece. The dot is part of the name, which serves both Table.Name and decimals.
        while (p < s.size() && (std::isalnum(static_cast<unsigned char>(s[p])) || s[p] == '_' || s[p] == '.' ||
                                static_cast<unsigned char>(s[p]) >= 0x80))
            ++p;
        if (p == inicio) Erro("termo esperado");
        const std::string nome = s.substr(inicio, p - inicio);
        // A term that starts with a digit is returned exactly as written, without conversion, so
        // 007 keeps its zeros.
        if (std::isdigit(static_cast<unsigned char>(nome[0]))) return nome;
        if (Aceitar("(")) {
            std::vector<std::string> args;
            if (!Aceitar(")")) {
                // Each argument is a full comparison, so calls and tests can be nested inside one
                // another.
                do args.push_back(Comparacao());
                while (Aceitar(","));
                if (!Aceitar(")")) Erro("\")\" esperado");
            }
            if (!FuncaoExiste(nome)) Erro("função \"" + nome + "\" desconhecida");
            return ChamarFuncao(nome, args);
        }
        return ctx.Campo(nome);
    }

    const std::string& s;
    const Contexto& ctx;
    std::size_t p = 0;
};

// Literal text with ${expression} parts.
std::string Preencher(const std::string& aModelo, const Contexto& aContexto) {
    std::string saida;
    std::size_t p = 0;
    while (true) {
        const std::size_t abre = aModelo.find("${", p);
        if (abre == std::string::npos) break;
        saida.append(aModelo, p, abre - p);
        std::size_t fecha = abre + 2;
        bool aspas = false;
        while (fecha < aModelo.size() && (aspas || aModelo[fecha] != '}')) {
            // A closing brace inside quotes does not end the expression. A doubled quote flips the
            // flag twice and so leaves it unchanged.
            if (aModelo[fecha] == '\'') aspas = !aspas;
            ++fecha;
        }
        if (fecha >= aModelo.size()) throw EReportError("\"${\" sem \"}\" em \"" + aModelo + "\"");
        saida += Avaliador(aModelo.substr(abre + 2, fecha - abre - 2), aContexto).Avaliar();
        p = fecha + 1;
    }
    saida.append(aModelo, p, std::string::npos);
    return saida;
}

// ---- drawing -------------------------------------------------------------------------------

void Cor(cairo_t* cr, const std::string& aCor, double aAlfa = 1) {
    unsigned v = 0;
    if (aCor.size() == 7 && aCor[0] == '#') v = unsigned(std::strtoul(aCor.c_str() + 1, nullptr, 16));
    cairo_set_source_rgba(cr, ((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, aAlfa);
}

struct LayoutDeleter {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using PangoLayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// Draws one report onto cr, which it borrows. y is the top of the next band in millimetres from
// the page's top edge, and pagina counts from 1 once the first page has begun. One object is meant
// for one Executar call, since neither is reset.
class Renderizador {
public:
    Renderizador(const TLayout& aLayout, const TDados& aDados, cairo_t* aCr)
        : L(aLayout), D(aDados), cr(aCr), ctx(aDados) {
        pango = pango_cairo_create_context(cr);
        // Sizes are points, as the layout's coordinates.
        pango_cairo_context_set_resolution(pango, 72);
    }
    ~Renderizador() { g_object_unref(pango); }
    Renderizador(const Renderizador&) = delete;
    Renderizador& operator=(const Renderizador&) = delete;

    // Runs the title once, then the detail items of each main row in layout order. A main table
    // without rows still produces one page with header, title and footer.
    void Executar() {
        const TTabela* principal = nullptr;
        for (const TTabela& t : D)
            if (rtl::SameText(t.nome, L.detalhe.tabela)) principal = &t;
        if (principal == nullptr)
            throw EReportError("Modelo de impressão \"" + L.arquivo + "\": a tabela \"" + L.detalhe.tabela +
                               "\" do detalhe não foi fornecida.");
        IniciarPagina();
        // No row is stacked yet, so the title's fields come from the first row of the tables.
        if (L.bandaTitulo) Banda(*L.bandaTitulo);
        for (std::size_t r = 0; r < principal->linhas.size(); ++r) {
            // Skipped for the first row, which would otherwise leave a page holding just the
            // title.
            if (r > 0 && L.detalhe.novaPagina) NovaPagina();
            // Pushed before the row's bands, so that they and any page header drawn by a break
            // among them see this row.
            ctx.Empilhar(*principal, r);
            for (const TItemDetalhe& item : L.detalhe.itens) {
                if (item.banda) Banda(*item.banda);
                if (item.sub) SubDetalhe(*item.sub, principal->linhas[r]);
            }
            ctx.Desempilhar();
        }
        FecharPagina();
    }

private:
    [[noreturn]] void Falha(const std::string& aDescricao, const std::string& aMotivo) const {
        throw EReportError("Modelo de impressão \"" + L.arquivo + "\", elemento " + aDescricao + ": " + aMotivo);
    }

    template <typename F>
    auto NoElemento(const std::string& aDescricao, F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (const EReportError& e) {
            // An error that already names the layout passes through unchanged, so nested calls do
            // not prefix it twice. Falha never returns, which is why no value follows it.
            if (rtl::StartsStr("Modelo de impressão", e.what())) throw;
            Falha(aDescricao, e.what());
        }
    }

    bool Visivel(const std::string& aExpressao, const std::string& aDescricao) {
        // A blank condition means visible; it must not reach Avaliador, which rejects an empty
        // expression.
        if (rtl::Trim(aExpressao).empty()) return true;
        return NoElemento(aDescricao, [&] { return Verdadeiro(Avaliador(aExpressao, ctx).Avaliar()); });
    }

    // Lowest y a band may reach. A 297 mm page with a 10 mm bottom margin and a 15 mm footer gives
    // 272.
    double Limite() const { return L.altura - L.margemBase - (L.rodape ? L.rodape->altura : 0); }

    void IniciarPagina() {
        ++pagina;
        // Set before the header is drawn, so that a Pagina field in it shows the new number.
        ctx.SetPagina(pagina);
        y = L.margemTopo;
        if (L.cabecalho) Desenhar(*L.cabecalho, AlturaBanda(*L.cabecalho));
    }

    void FecharPagina() {
        if (L.rodape) {
            // Pins the footer to its reserved strip however little the page holds. It is drawn at
            // its fixed height, because Limite sets aside just that much.
            y = Limite();
            Desenhar(*L.rodape, L.rodape->altura);
        }
        cairo_show_page(cr);
    }

    void NovaPagina() {
        FecharPagina();
        IniciarPagina();
    }

    void SubDetalhe(const TSubDetalhe& aSub, const TLinha& aLinha) {
        const TTabela* filha = nullptr;
        for (const TTabela& t : aLinha.filhos)
            if (rtl::SameText(t.nome, aSub.tabela)) filha = &t;
        if (filha == nullptr)
            Falha(aSub.banda.descricao, "a tabela \"" + aSub.tabela + "\" do sub-detalhe não existe");
        // An empty child table prints nothing at all, not even its heading band.
        if (filha->linhas.empty()) return;
        if (aSub.cabecalho) Banda(*aSub.cabecalho);
        for (std::size_t r = 0; r < filha->linhas.size(); ++r) {
            // Stacked on top of the parent row, so the band can use fields of both, the child's
            // first.
            ctx.Empilhar(*filha, r);
            Banda(aSub.banda);
            ctx.Desempilhar();
        }
    }

    void Banda(const TBanda& b) {
        if (!Visivel(b.visivel, b.descricao)) return;
        const double h = AlturaBanda(b);
        // With a limit of 272 and y at 260, a band of 20 would end at 280 and moves to a new page.
        // If y is still at the top margin plus the header's set height, no break is made, since a
        // new page would offer no more room and a tall band would only leave an empty one behind.
        if (y + h > Limite() && y > L.margemTopo + (L.cabecalho ? L.cabecalho->altura : 0)) NovaPagina();
        Desenhar(b, h);
    }

    // Builds the layout used both to measure and to draw. aAltura 0 means no height limit; a
    // positive one lets the text run over as many lines as fit and ends it with an ellipsis.
    // aQuebra therefore matters only without a limit, where false keeps a paragraph on one line.
    PangoLayoutPtr Texto(const TElemento& e, const std::string& aTexto, bool aQuebra, double aAltura) {
        PangoLayoutPtr layout(pango_layout_new(pango));
        PangoFontDescription* fonte = pango_font_description_from_string(L.fonte.c_str());
        // An element without its own size takes the layout's. Pango counts in 1/1024 of a point,
        // hence PANGO_SCALE here and below.
        pango_font_description_set_size(fonte, int((e.tamanho > 0 ? e.tamanho : L.tamanho) * PANGO_SCALE));
        if (e.negrito) pango_font_description_set_weight(fonte, PANGO_WEIGHT_BOLD);
        if (e.italico) pango_font_description_set_style(fonte, PANGO_STYLE_ITALIC);
        pango_layout_set_font_description(layout.get(), fonte);
        pango_font_description_free(fonte);
        // A 50 mm wide element leaves 48.8 mm for text, about 138.3 points.
        pango_layout_set_width(layout.get(), int((e.w - 2 * kFolga) * kPt * PANGO_SCALE));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        if (!aQuebra) pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
        if (aAltura > 0) {
            pango_layout_set_height(layout.get(), int((aAltura - 2 * kFolga) * kPt * PANGO_SCALE));
            pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
        }
        pango_layout_set_alignment(layout.get(), e.alinhamento == "center"  ? PANGO_ALIGN_CENTER
                                                 : e.alinhamento == "right" ? PANGO_ALIGN_RIGHT
                                                                            : PANGO_ALIGN_LEFT);
        pango_layout_set_text(layout.get(), aTexto.c_str(), -1);
        return layout;
    }

    std::string Conteudo(const TElemento& e) {
        return NoElemento(e.descricao, [&] {
            // A Campo holds a bare expression, while other elements hold literal text with ${...}
            // parts.
            return e.tipo == TTipoElemento::Campo ? Avaliador(e.conteudo, ctx).Avaliar() : Preencher(e.conteudo, ctx);
        });
    }

    // A band grows to hold its growing memos.
    double AlturaBanda(const TBanda& b) {
        double h = b.altura;
        for (const TElemento& e : b.elementos) {
            if (e.tipo != TTipoElemento::Memo || !e.cresce || !Visivel(e.visivel, e.descricao)) continue;
            PangoLayoutPtr layout = Texto(e, Conteudo(e), true, 0);
            int largura = 0, altura = 0;
            pango_layout_get_size(layout.get(), &largura, &altura);
            // Converts Pango units to points and then to millimetres. A memo at y 2 whose text is
            // 36 points high (12.7 mm) needs 2 + 12.7 + 1.2 = 15.9 mm, so a 10 mm band grows to
            // 15.9.
            const double precisa = e.y + double(altura) / PANGO_SCALE / kPt + 2 * kFolga;
            if (precisa > h) h = precisa;
        }
        return h;
    }

    void Desenhar(const TBanda& b, double aAltura) {
        for (const TElemento& e : b.elementos) {
            if (!Visivel(e.visivel, e.descricao)) continue;
            // Each element gets its own saved state with the origin at the band's top left corner.
            // Scaling, antialiasing and matrix changes made by one element are undone by the
            // restore and do not reach the next.
            cairo_save(cr);
            cairo_translate(cr, L.margemEsquerda * kPt, y * kPt);
            Elemento(e, aAltura);
            cairo_restore(cr);
        }
        // Moved only after the last element, as they share the band's top. This is what places the
        // following band.
        y += aAltura;
    }

    void Moldura(const TElemento& e, double aAltura) {
        cairo_rectangle(cr, e.x * kPt, e.y * kPt, e.w * kPt, aAltura * kPt);
        if (!e.fundo.empty()) {
            Cor(cr, e.fundo);
            // Keeps the rectangle as the current path so that the border can still stroke it.
            cairo_fill_preserve(cr);
        }
        if (e.borda) {
            Cor(cr, e.cor);
            cairo_set_line_width(cr, e.espessura * kPt);
            cairo_stroke(cr);
        }
        // cairo_save does not cover the path, so a rectangle left over when there is no border
        // would be painted with the next element.
        cairo_new_path(cr);
    }

    void Elemento(const TElemento& e, double aAlturaBanda) {
        switch (e.tipo) {
            case TTipoElemento::Texto:
            case TTipoElemento::Campo:
            case TTipoElemento::Memo: {
                const bool cresce = e.tipo == TTipoElemento::Memo && e.cresce;
                // A growing memo is framed down to the bottom of its band: at y 2 in a band of
                // 15.9 mm the frame is 13.9 mm high. Its text gets no limit, because AlturaBanda
                // has already made room.
                const double altura = cresce ? aAlturaBanda - e.y : e.h;
                Moldura(e, altura);
                PangoLayoutPtr layout = Texto(e, Conteudo(e), e.tipo == TTipoElemento::Memo, cresce ? 0 : altura);
                Cor(cr, e.cor);
                cairo_move_to(cr, (e.x + kFolga) * kPt, (e.y + kFolga) * kPt);
                // The Pango context was created under another transformation. It has to follow the
                // current one, and the layout must then drop the measurements it has cached.
                pango_cairo_update_context(cr, pango);
                pango_layout_context_changed(layout.get());
                pango_cairo_show_layout(cr, layout.get());
                break;
            }
            case TTipoElemento::Linha:
                Cor(cr, e.cor);
                cairo_set_line_width(cr, e.espessura * kPt);
                cairo_move_to(cr, e.x * kPt, e.y * kPt);
                cairo_line_to(cr, e.x2 * kPt, e.y2 * kPt);
                cairo_stroke(cr);
                break;
            case TTipoElemento::Caixa: {
                // Works on a copy so that a line thickness above 0 switches the border on without
                // touching the layout. A box without a height reaches down to the end of the band.
                TElemento moldura = e;
                moldura.borda = e.espessura > 0;
                Moldura(moldura, e.h > 0 ? e.h : aAlturaBanda - e.y);
                break;
            }
            case TTipoElemento::Imagem:
                Imagem(e);
                break;
            case TTipoElemento::QRCode:
                QRCode(e);
                break;
            case TTipoElemento::MarcaDagua:
                MarcaDagua(e);
                break;
        }
    }

    void Imagem(const TElemento& e) {
        std::string caminho = e.arquivo.empty() ? rtl::Trim(Conteudo(e)) : e.arquivo;
        if (caminho.empty()) return;
        caminho = rtl::FixSlash(caminho);
        // pasta is joined without a separator, so it has to end in one.
        if (!rtl::IsAbsolutePath(caminho)) caminho = L.pasta + caminho;
        // A picture the data names but nobody supplied (a city without a coat of arms) is
        // left out; a file that is there must be an image.
        if (!rtl::FileExists(caminho)) return;
        TPicture figura;
        if (!LoadPicture(caminho, figura)) Falha(e.descricao, "o arquivo \"" + caminho + "\" não é uma imagem JPEG ou PNG");
        // The smaller ratio fits the whole picture into the box without distortion. An 800 x 200
        // picture in 40 x 20 mm scales by about 0.142 to 113.4 x 28.3 points and is centred with
        // 14.2 points above and below. Without a height, the box is a square of side w.
        const double escala = std::min(e.w * kPt / figura.Width(), (e.h > 0 ? e.h : e.w) * kPt / figura.Height());
        const double larg = figura.Width() * escala, alt = figura.Height() * escala;
        cairo_translate(cr, e.x * kPt + (e.w * kPt - larg) / 2, e.y * kPt + ((e.h > 0 ? e.h : e.w) * kPt - alt) / 2);
        cairo_scale(cr, escala, escala);
        // cairo takes its own reference to the surface, so figura may be released when this
        // function returns.
        cairo_set_source_surface(cr, figura.Surface(), 0, 0);
        cairo_paint(cr);
    }

    void QRCode(const TElemento& e) {
        const std::string dados = Conteudo(e);
        if (dados.empty()) return;
        // Version 0 lets the library pick the smallest symbol that holds the data; the last
        // argument keeps upper and lower case apart.
        QRcode* qr = QRcode_encodeString(dados.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
        if (qr == nullptr) Falha(e.descricao, "não foi possível gerar o QR Code de \"" + dados + "\"");
        const double lado = (e.h > 0 ? std::min(e.w, e.h) : e.w) * kPt;
        const int margem = 2;
        // The side includes a white margin of two modules all round. A 21-module symbol in a 25 mm
        // square thus has 21 + 4 = 25 modules of 1 mm each.
        const double modulo = lado / (qr->width + 2 * margem);
        // Smoothed edges would leave faint lines between neighbouring dark modules.
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, e.x * kPt, e.y * kPt, lado, lado);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (int linha = 0; linha < qr->width; ++linha)
            for (int coluna = 0; coluna < qr->width; ++coluna)
                if (qr->data[linha * qr->width + coluna] & 1)
                    cairo_rectangle(cr, e.x * kPt + (coluna + margem) * modulo, e.y * kPt + (linha + margem) * modulo,
                                    modulo, modulo);
        cairo_fill(cr);
        QRcode_free(qr);
    }

    void MarcaDagua(const TElemento& e) {
        // Centred on the page, whatever band carries it.
        cairo_identity_matrix(cr);
        TElemento texto = e;
        texto.tamanho = e.tamanho > 0 ? e.tamanho : 60;
        texto.negrito = true;
        texto.w = L.largura * 1.5;
        texto.alinhamento = "center";
        PangoLayoutPtr layout = Texto(texto, Conteudo(e), true, 0);
        // One unbounded line, so its extent is the text's own and centring is exact.
        pango_layout_set_width(layout.get(), -1);
        int largura = 0, altura = 0;
        pango_layout_get_size(layout.get(), &largura, &altura);
        // Moves the origin to the page centre first, so the rotation turns about that point.
        // Starting the text at minus half its extent then puts its middle there. With y pointing
        // down, positive angles turn clockwise.
        cairo_translate(cr, L.largura * kPt / 2, L.altura * kPt / 2);
        cairo_rotate(cr, e.angulo * 3.14159265358979 / 180);
        cairo_move_to(cr, -double(largura) / PANGO_SCALE / 2, -double(altura) / PANGO_SCALE / 2);
        Cor(cr, e.cor, 0.6);
        pango_cairo_update_context(cr, pango);
        pango_layout_context_changed(layout.get());
        pango_cairo_show_layout(cr, layout.get());
    }

    const TLayout& L;
    const TDados& D;
    cairo_t* cr;
    Contexto ctx;
    PangoContext* pango = nullptr;
    double y = 0;
    int pagina = 0;
};

// A short write is reported to cairo, which keeps it as the surface's status; RenderizarPdf checks
// that at the end.
cairo_status_t Escrever(void* aArquivo, const unsigned char* aDados, unsigned int aTamanho) {
    return std::fwrite(aDados, 1, aTamanho, static_cast<FILE*>(aArquivo)) == aTamanho ? CAIRO_STATUS_SUCCESS
                                                                                         : CAIRO_STATUS_WRITE_ERROR;
}


// Follows choices until a layout without any is reached, and returns a reference either to aLayout
// itself or to aEscolhido, so both must outlive the result. The first choice that holds wins, and
// one with an empty test always holds, so entries after it are never tried.
const TLayout& Escolher(const TLayout& aLayout, const TDados& aDados, TLayout& aEscolhido, int aProfundidade = 0) {
    if (aLayout.escolhas.empty()) return aLayout;
    // Also ends choice files that refer to each other in a circle: depths 0 to 8 are followed and
    // the ninth nested step raises.
    if (aProfundidade > 8)
        throw EReportError("Modelo de impressão \"" + aLayout.arquivo + "\": escolhas encadeadas demais.");
    // No row is stacked, so tests see the first row of each top-level table.
    Contexto ctx(aDados);
    for (const TEscolha& escolha : aLayout.escolhas) {
        bool vale = escolha.teste.empty();
        if (!vale) {
            try {
                vale = Verdadeiro(Avaliador(escolha.teste, ctx).Avaliar());
            } catch (const EReportError& e) {
                throw EReportError("Modelo de impressão \"" + aLayout.arquivo + "\", escolha \"" + escolha.teste +
                                   "\": " + e.what());
            }
        }
        if (!vale) continue;
        const std::string arquivo = rtl::IsAbsolutePath(escolha.arquivo) ? escolha.arquivo
                                                                         : aLayout.pasta + rtl::FixSlash(escolha.arquivo);
        TLayout proximo = CarregarLayout(arquivo);
        if (proximo.escolhas.empty()) {
            aEscolhido = std::move(proximo);
            return aEscolhido;
        }
        TLayout intermediario = std::move(proximo);
        // The result cannot refer to the local intermediario: its choices are not empty, so the
        // call either fills aEscolhido or raises.
        return Escolher(intermediario, aDados, aEscolhido, aProfundidade + 1);
    }
    throw EReportError("Modelo de impressão \"" + aLayout.arquivo + "\": nenhuma escolha vale para estes dados.");
}

}  // namespace

// Evaluates outside any page or detail: fields come from first rows and Pagina is 1.
std::string AvaliarExpressao(const std::string& aExpressao, const TDados& aDados) {
    Contexto ctx(aDados);
    return Avaliador(aExpressao, ctx).Avaliar();
}

// Either replaces aDestino with a complete PDF or raises EReportError or the rendering's own
// exception, leaving a file already there as it was.
void RenderizarPdf(const TLayout& aLayoutOuEscolha, const TDados& aDados, const std::string& aDestino) {
    TLayout escolhido;
    // Resolved before any file is created, so a bad choice leaves nothing to remove. escolhido is
    // declared here because aLayout may refer to it.
    const TLayout& aLayout = Escolher(aLayoutOuEscolha, aDados, escolhido);
    // Placed beside the target so that the final rename stays within one file system; mkstemp
    // replaces the X characters in place.
    std::string temporario = aDestino + ".XXXXXX";
    const int fd = mkstemp(temporario.data());
    if (fd < 0) throw EReportError("Não foi possível criar o arquivo \"" + aDestino + "\".");
    FILE* arquivo = fdopen(fd, "wb");
    if (arquivo == nullptr) {
        ::close(fd);
        ::unlink(temporario.c_str());
        throw EReportError("Não foi possível criar o arquivo \"" + aDestino + "\".");
    }
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(Escrever, arquivo, aLayout.largura * kPt,
                                                                   aLayout.altura * kPt);
    cairo_t* cr = cairo_create(surface);
    // The order matters: destroying the surface may still write through Escrever, so the file is
    // closed after it.
    const auto descartar = [&] {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        std::fclose(arquivo);
        ::unlink(temporario.c_str());
    };
    try {
        if (!aLayout.titulo.empty())
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, aLayout.titulo.c_str());
        Renderizador(aLayout, aDados, cr).Executar();
    } catch (...) {
        descartar();
        throw;
    }
    cairo_destroy(cr);
    // Writes out the rest of the PDF while the file is still open. The status is read afterwards,
    // to include errors from these last writes, and before the surface is destroyed.
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    // Data is forced to disk before the rename, so the target's name does not come to stand for a
    // half-written file.
    const bool gravado = std::fflush(arquivo) == 0 && fsync(fileno(arquivo)) == 0;
    std::fclose(arquivo);
    if (status != CAIRO_STATUS_SUCCESS || !gravado || std::rename(temporario.c_str(), aDestino.c_str()) != 0) {
        ::unlink(temporario.c_str());
        throw EReportError("Não foi possível gravar o arquivo \"" + aDestino + "\": " +
                           cairo_status_to_string(status));
    }
}

}  // namespace kvo::report
