// Build-time generator of the municipalities' time zones: reads the municipality list (CSV,
// UTF-8, column "fuso_horario") and writes a C++ source with the IBGE codes in ascending order
// and the index of each one's IANA zone.
//
//   cities_tz_gen <municipios.csv> <output.cpp>
//
// Any line it cannot read stops the build with the file and line named.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> Split(const std::string& aLine) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(aLine);
    while (std::getline(in, part, ',')) parts.push_back(part);
    if (!aLine.empty() && aLine.back() == ',') parts.emplace_back();
    return parts;
}

[[noreturn]] void Fail(const std::string& aFile, int aLine, const std::string& aWhy) {
    std::cerr << aFile << ":" << aLine << ": " << aWhy << "\n";
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: cities_tz_gen <municipios.csv> <output.cpp>\n";
        return 2;
    }
    const std::string file = argv[1];
    std::ifstream in(file);
    if (!in) Fail(file, 0, "cannot open");
    std::string line;
    int number = 1;
    if (!std::getline(in, line)) Fail(file, 1, "empty file");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> header = Split(line);
    const auto colCode = std::find(header.begin(), header.end(), "codigo_ibge");
    const auto colZone = std::find(header.begin(), header.end(), "fuso_horario");
    if (colCode == header.end() || colZone == header.end())
        Fail(file, 1, "columns codigo_ibge and fuso_horario expected");
    const size_t iCode = static_cast<size_t>(colCode - header.begin());
    const size_t iZone = static_cast<size_t>(colZone - header.begin());

    std::vector<std::string> zones;
    std::vector<std::pair<long, size_t>> rows;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::vector<std::string> parts = Split(line);
        if (parts.size() != header.size()) Fail(file, number, "wrong number of columns");
        const std::string& code = parts[iCode];
        const std::string& zone = parts[iZone];
        if (code.size() != 7 || code.find_first_not_of("0123456789") != std::string::npos)
            Fail(file, number, "IBGE code of 7 digits expected");
        if (zone.empty() || zone.find_first_of("\"\\") != std::string::npos)
            Fail(file, number, "time zone expected");
        auto found = std::find(zones.begin(), zones.end(), zone);
        if (found == zones.end()) found = zones.insert(zones.end(), zone);
        rows.emplace_back(std::stol(code), static_cast<size_t>(found - zones.begin()));
    }
    std::sort(rows.begin(), rows.end());
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i].first == rows[i - 1].first) Fail(file, 0, "repeated IBGE code " + std::to_string(rows[i].first));

    std::ofstream out(argv[2]);
    out << "// Generated from data/municipios/municipios.csv; do not edit.\n"
           "#include \"foundation/kvoFusoHorario.h\"\n\nnamespace kvo::detail {\n\n"
           "const char* const kFusosMunicipios[] = {\n";
    for (const std::string& zone : zones) out << "    \"" << zone << "\",\n";
    out << "};\nconst std::size_t kFusosMunicipiosCount = " << zones.size()
        << ";\n\nconst TkvoFusoMunicipio kMunicipiosFuso[] = {\n";
    for (const auto& [code, zone] : rows) out << "    {" << code << ", " << zone << "},\n";
    out << "};\nconst std::size_t kMunicipiosFusoCount = " << rows.size() << ";\n\n}  // namespace kvo::detail\n";
    return out ? 0 : 1;
}
