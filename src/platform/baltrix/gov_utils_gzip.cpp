// Packing of documents for REST interfaces that carry XML as gzip + Base64 text.
#include <openssl/evp.h>
#include <zlib.h>

#include <stdexcept>
#include <string>

#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Packs text as gzip in Base64, unpacks it again, and tells whether a text counts as UTF-8.
// Compression runs zlib once over the whole input and encodes the result. Unpacking decodes the
// Base64 first, then inflates it piece by piece so that the size limit can stop it early. The
// methods keep no state between calls, and each path that leaves after zlib has been initialised
// releases its stream first.
constexpr long long kMaxInflatedBytes = 256LL * 1024 * 1024;
// windowBits for gzip output, and for input in either gzip or zlib form.
constexpr int kGzipWindow = 15 + 16;
constexpr int kAutoWindow = 15 + 32;

std::string Base64Encode(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Drops blanks, line breaks and other control characters, then decodes groups of four characters
// into three bytes. The byte count is corrected for padding: "QQ==" decodes to 3 bytes, two "="
// take off 2, and the single byte "A" remains.
std::string Base64Decode(const std::string& text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) > ' ') clean.push_back(c);
    if (clean.size() % 4 != 0) throw std::runtime_error("Base64 inválido");
    std::string out(clean.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0) throw std::runtime_error("Base64 inválido");
    size_t size = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (!clean.empty() && clean.back() == '=') --size;
    if (clean.size() > 1 && clean[clean.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

}  // namespace

std::string TkvoGovUtils::EncodeBase64(const std::string& text) const { return Base64Encode(text); }

std::string TkvoGovUtils::CompressBase64Gz(const std::string& text) const {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("Falha ao iniciar a compressão gzip");
    // deflateBound gives the largest size the output can reach, so a single deflate call with
    // Z_FINISH has room to complete.
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 32, '\0');
    // zlib's input pointer is not const, but deflate does not write through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const size_t written = zs.total_out;
    deflateEnd(&zs);
    // Z_STREAM_END alone means that all input was consumed and the gzip trailer written; Z_OK
    // would mean an unfinished stream.
    if (rc != Z_STREAM_END) throw std::runtime_error("Falha na compressão gzip");
    out.resize(written);
    return Base64Encode(out);
}

std::string TkvoGovUtils::DecompressBase64Gz(const std::string& text, bool aAsText,
                                             long long aMaxBytes) const {
    const std::string packed = Base64Decode(text);
    // Zero and negative limits both select the default.
    const long long limit = aMaxBytes > 0 ? aMaxBytes : kMaxInflatedBytes;
    z_stream zs{};
    if (inflateInit2(&zs, kAutoWindow) != Z_OK)
        throw std::runtime_error("Falha ao iniciar a descompressão gzip");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    char buffer[16384];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw std::runtime_error("Conteúdo gzip inválido");
        }
        out.append(buffer, sizeof buffer - zs.avail_out);
        // Checked after every piece, so the output passes the limit by no more than one buffer.
        // With a limit of 20000, the first 16384 bytes pass and a second full piece, making 32768,
        // raises.
        if (static_cast<long long>(out.size()) > limit) {
            inflateEnd(&zs);
            throw std::runtime_error("Conteúdo descompactado excede o tamanho permitido");
        }
        // Input used up with room left in the buffer means the stream stopped before its end. A
        // full buffer proves nothing, since zlib may still hold output, so the loop goes round
        // again.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            throw std::runtime_error("Conteúdo gzip truncado");
        }
    }
    inflateEnd(&zs);
    // The check waits for the complete text, because a multi-byte character may be split between
    // two pieces.
    if (aAsText && !rtl::IsValidUtf8(out)) return rtl::Cp1252ToUtf8(out);
    return out;
}

// The declaration is searched for first and settles the matter without a look at the bytes.
// Otherwise the text must be valid UTF-8 and hold at least one byte above 127, so plain ASCII
// without a declaration gives false.
bool TkvoGovUtils::isXmlUTF8(const std::string& text) const {
    if (rtl::ContainsText(text, "encoding=\"utf-8\"") || rtl::ContainsText(text, "encoding='utf-8'"))
        return true;
    if (!rtl::IsValidUtf8(text)) return false;
    for (unsigned char c : text)
        if (c > 0x7F) return true;
    return false;
}

}  // namespace kvo
