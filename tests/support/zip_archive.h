// ZIP archives made at test time with libzip, as the download and update tests serve them.
// Link the test with PkgConfig::LIBZIP.
#pragma once

#include <zip.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/paths.h"

namespace kvo::testing {

struct ZipEntry {
    std::string nome;  // a name ending in "/" is a folder
    std::string conteudo;
    bool link = false;  // a symbolic link whose target is conteudo
};

// The bytes of an archive of the entries, built in folder (a scratch file, removed again).
inline std::string Zip(const std::vector<ZipEntry>& entradas, const std::string& folder) {
    const std::string path = rtl::JoinPath(folder, "pacote-de-teste.zip");
    int erro = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    if (za == nullptr) throw std::runtime_error("zip_open");
    for (const ZipEntry& e : entradas) {
        zip_int64_t i = -1;
        if (!e.nome.empty() && e.nome.back() == '/') {
            i = zip_dir_add(za, e.nome.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* fonte = zip_source_buffer(za, e.conteudo.data(), e.conteudo.size(), 0);
            i = zip_file_add(za, e.nome.c_str(), fonte, ZIP_FL_ENC_UTF_8);
        }
        if (i < 0) throw std::runtime_error("zip_file_add " + e.nome);
        if (e.link)
            zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                             0120777u << 16);
    }
    if (zip_close(za) != 0) throw std::runtime_error("zip_close");
    std::string bytes = rtl::ReadFileBytes(path);
    rtl::DeleteFile(path);
    return bytes;
}

}  // namespace kvo::testing
