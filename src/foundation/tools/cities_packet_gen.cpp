// Build-time generator of the embedded cities table: reads the municipality and state lists
// (CSV, UTF-8) and writes a C++ source that holds the client-dataset data packet as one
// character array.
//
//   cities_packet_gen <municipios.csv> <estados.csv> <output.cpp>
//
// Any line it cannot read stops the build with the file and line named, so a changed list is
// noticed instead of shipping a short or shifted table.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Column {
    const char* name;
    const char* type;
    int width;  // 0 for the integer column
};

// Declaration order of the packet's fields.
constexpr Column kColumns[] = {
    {"UF", "string", 2},
    {"NomeUF", "string", 30},
    {"CodIBGE", "i4", 0},
    {"NomeMunicIBGE", "string", 60},
    {"CodSIAFI", "string", 5},
    {"NomeMunicSIAFI", "string", 60},
    {"CodTOM", "string", 5},
    {"NomeMunicTOM", "string", 60},
    {"CodDMS", "string", 7},
    {"NomeMunicDMS", "string", 60},
    {"CodFGMAISS", "string", 5},
    {"NomeMunicFGMAISS", "string", 60},
};
constexpr size_t kColumnCount = std::size(kColumns);

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(path, "cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    std::string bytes = text.str();
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    return bytes;
}

// Lines without their CR; empty lines are dropped. The first line is the header.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The lists quote nothing: a comma always separates fields.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
        fields.push_back(line.substr(start, comma - start));
    fields.push_back(line.substr(start));
    return fields;
}

// Position of each named column in the header.
std::map<std::string, size_t> HeaderIndex(const std::string& header, const std::string& where,
                                          const std::vector<std::string>& required) {
    std::map<std::string, size_t> index;
    const std::vector<std::string> names = SplitFields(header);
    for (size_t i = 0; i < names.size(); ++i) index[names[i]] = i;
    for (const std::string& name : required)
        if (!index.count(name)) Fail(where, "header lacks column \"" + name + "\"");
    return index;
}

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                    : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > s.size()) return 0;
    cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    return length;
}

size_t CodePoints(std::string_view s, const std::string& where) {
    size_t count = 0;
    char32_t cp;
    for (size_t i = 0; i < s.size(); ++count) {
        const size_t length = DecodeUtf8(s, i, cp);
        if (length == 0) Fail(where, "invalid UTF-8");
        i += length;
    }
    return count;
}

// The plain upper-case letter of a Latin-1 letter U+00C0..U+00FF; 0 for the others (and for
// the letters that are not one plain letter, such as "Æ" and "ß").
char PlainLetter(char32_t cp) {
    // Index cp - 0xC0; lower-case letters share the pattern of their upper-case ones.
    static constexpr char kUpper[] = "AAAAAA\0CEEEEIIII" "DNOOOOO\0OUUUUY\0\0";
    if (cp >= 0xC0 && cp <= 0xDF) return kUpper[cp - 0xC0];
    if (cp >= 0xE0 && cp <= 0xFF) return cp == 0xFF ? 'Y' : kUpper[cp - 0xE0];
    return 0;
}

// The name in the SIAFI scheme: upper case without accents.
std::string UpperWithoutAccents(std::string_view name, const std::string& where) {
    std::string out;
    char32_t cp;
    for (size_t i = 0; i < name.size();) {
        const size_t length = DecodeUtf8(name, i, cp);
        if (length == 0) Fail(where, "invalid UTF-8");
        i += length;
        if (cp < 0x80) {
            out.push_back(cp >= 'a' && cp <= 'z' ? static_cast<char>(cp - 'a' + 'A')
                                                 : static_cast<char>(cp));
        } else if (const char plain = PlainLetter(cp)) {
            out.push_back(plain);
        } else {
            Fail(where, "no plain letter for U+" + std::to_string(static_cast<unsigned>(cp)));
        }
    }
    return out;
}

std::string XmlAttribute(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

struct State {
    std::string uf;
    std::string name;
};

std::map<std::string, State> ReadStates(const std::string& path) {
    const std::vector<std::string> lines = SplitLines(ReadFile(path));
    if (lines.empty()) Fail(path, "empty");
    auto column = HeaderIndex(lines[0], path, {"codigo_uf", "uf", "nome"});
    std::map<std::string, State> states;
    for (size_t n = 1; n < lines.size(); ++n) {
        const std::string where = path + ":" + std::to_string(n + 1);
        const std::vector<std::string> f = SplitFields(lines[n]);
        if (f.size() != SplitFields(lines[0]).size()) Fail(where, "wrong number of fields");
        const std::string& code = f[column["codigo_uf"]];
        const State state{f[column["uf"]], f[column["nome"]]};
        if (!AllDigits(code) || code.size() != 2) Fail(where, "bad state code \"" + code + "\"");
        if (state.uf.size() != 2) Fail(where, "bad state letters \"" + state.uf + "\"");
        if (CodePoints(state.name, where) > 30) Fail(where, "state name longer than 30");
        if (!states.emplace(code, state).second) Fail(where, "state code repeated");
    }
    return states;
}

// One ROW element per municipality, in the order of the list.
std::vector<std::string> ReadRows(const std::string& path,
                                  const std::map<std::string, State>& states) {
    const std::vector<std::string> lines = SplitLines(ReadFile(path));
    if (lines.empty()) Fail(path, "empty");
    auto column = HeaderIndex(lines[0], path, {"codigo_ibge", "nome", "codigo_uf", "siafi_id"});
    const size_t fieldCount = SplitFields(lines[0]).size();
    std::vector<std::string> rows;
    for (size_t n = 1; n < lines.size(); ++n) {
        const std::string where = path + ":" + std::to_string(n + 1);
        const std::vector<std::string> f = SplitFields(lines[n]);
        if (f.size() != fieldCount) Fail(where, "wrong number of fields");
        const std::string& ibge = f[column["codigo_ibge"]];
        const std::string& name = f[column["nome"]];
        const std::string& siafi = f[column["siafi_id"]];
        const auto state = states.find(f[column["codigo_uf"]]);
        if (!AllDigits(ibge) || ibge.size() != 7 || ibge[0] == '0')
            Fail(where, "bad IBGE code \"" + ibge + "\"");
        if (state == states.end()) Fail(where, "unknown state code");
        if (ibge.compare(0, 2, state->first) != 0) Fail(where, "IBGE code outside its state");
        if (!AllDigits(siafi) || siafi.size() > 5) Fail(where, "bad SIAFI code \"" + siafi + "\"");
        if (name.empty() || CodePoints(name, where) > 60) Fail(where, "bad name length");

        // A municipality's TOM code (the Receita's table) is its SIAFI code. The TOM names and
        // the DMS and FGMAISS schemes have no public source here: their attributes stay empty.
        const std::string values[kColumnCount] = {
            state->second.uf, state->second.name, ibge, name, siafi,
            UpperWithoutAccents(name, where), siafi, "", "", "", "", ""};
        std::string row = "<ROW RowState=\"4\"";
        for (size_t c = 0; c < kColumnCount; ++c)
            row += std::string(" ") + kColumns[c].name + "=\"" + XmlAttribute(values[c]) + "\"";
        row += "/>";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string Metadata() {
    std::string fields;
    for (const Column& c : kColumns) {
        fields += std::string("<FIELD attrname=\"") + c.name + "\" fieldtype=\"" + c.type + "\"";
        if (c.width > 0) fields += " WIDTH=\"" + std::to_string(c.width) + "\"";
        fields += "/>";
    }
    return "<METADATA><FIELDS>" + fields + "</FIELDS><PARAMS/></METADATA>";
}

// The packet as raw-string pieces of a few kilobytes, each cut after a whole element, so no
// piece reaches a compiler's literal limit or splits a UTF-8 sequence.
void WriteSource(const std::string& path, const std::vector<std::string>& rows) {
    std::vector<std::string> pieces = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<DATAPACKET Version=\"2.0\">" + Metadata() + "<ROWDATA>"};
    for (const std::string& row : rows) {
        if (pieces.back().size() + row.size() > 4000) pieces.emplace_back();
        pieces.back() += row;
    }
    pieces.back() += "</ROWDATA></DATAPACKET>";

    std::ostringstream out;
    out << "// Generated at build time from data/municipios by cities_packet_gen; do not edit.\n"
           "#include <cstddef>\n\n"
           "namespace kvo::kvoCidadesPacket {\n\n"
           "extern const char kPacket[];\n"
           "extern const std::size_t kPacketSize;\n\n"
           "const char kPacket[] =\n";
    for (const std::string& piece : pieces) {
        if (piece.find(")kvo\"") != std::string::npos) Fail(path, "delimiter inside the data");
        out << "R\"kvo(" << piece << ")kvo\"\n";
    }
    out << ";\n"
           "const std::size_t kPacketSize = sizeof(kPacket) - 1;\n\n"
           "}  // namespace kvo::kvoCidadesPacket\n";

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) Fail(path, "cannot be written");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " <municipios.csv> <estados.csv> <output.cpp>\n";
        return 2;
    }
    try {
        WriteSource(argv[3], ReadRows(argv[1], ReadStates(argv[2])));
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        std::remove(argv[3]);
        return 1;
    }
    return 0;
}
