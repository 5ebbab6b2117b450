// Utilities object of the transport-and-signing component: files, paths, text, documents,
// schema validation, regular expressions. Created by whoever uses it, owned by that object.
#pragma once

#include <string>
#include <string_view>

namespace kvo {

class TkvoGovUtils {
public:
    TkvoGovUtils() = default;

    // ---- files and paths ---------------------------------------------------------------
    // Whole text of a file, decoded (BOM, else valid UTF-8, else Windows-1252). Raises
    // rtl::EInOutError naming the file when it cannot be read.
    std::string LoadFromFile(const std::string& path) const;
    // Whole text of a file read as UTF-8 (a BOM is dropped).
    std::string LoadFromFileUTF8(const std::string& path) const;
    // As LoadFromFile; the file may be open for writing by another process meanwhile.
    std::string LoadFromFileShared(const std::string& path) const;
    // Appends text followed by CR LF to the file, creating it (the folder must exist). One
    // write per call, so lines of concurrent writers never interleave.
    void AppendToFile(std::string_view text, const std::string& path) const;
    // Full path: "\" fixed, relative paths against the host program's folder.
    std::string ExpandPath(const std::string& path) const;
    // "\" becomes "/".
    std::string FixSlash(const std::string& path) const;
    // The host program's folder with a trailing "/".
    std::string GetActualDir() const;

    // ---- text and documents (with the XML layer) ----------------------------------------
    std::string RemoveAccents(const std::string& text) const;
    // Escapes text for XML; well-formed XML given to it stays well formed.
    std::string Escape(const std::string& text) const;
    bool ValidateCNPJ(const std::string& cnpj) const;
    bool ValidateCPF(const std::string& cpf) const;
    bool IsCNPJAlfanumerico(const std::string& cnpj) const;
    // 14 characters.
    std::string NormalizarCNPJAlfanumerico(const std::string& cnpj) const;
    // A reversible pair; not a protection for secrets.
    std::string Encrypt(const std::string& text) const;
    std::string Decrypt(const std::string& text) const;
    std::string GetLogFileName(const std::string& name, const std::string& id) const;

    // ---- schema validation --------------------------------------------------------------
    // Raise on invalid input; ValidatorErrors then holds every error found.
    void ValidateSchema(const std::string& xml, const std::string& ns,
                        const std::string& schemaFile);
    void ValidateSchemaByDirectory(const std::string& xml, const std::string& folder);
    const std::string& ValidatorErrors() const { return validatorErrors_; }

    // ---- regular expressions ------------------------------------------------------------
    // ---- packing ---------------------------------------------------------------------------
    // The UTF-8 bytes of text compressed as one gzip member (zlib) and encoded in Base64 on
    // one line.
    std::string CompressBase64Gz(const std::string& text) const;
    // The reverse: Base64 (blanks and line breaks ignored) of gzip or zlib data, inflated.
    // aAsText: bytes that are no valid UTF-8 are read as Windows-1252. aMaxBytes: largest
    // inflated size (0: 256 MiB), so that a small answer cannot fill the memory. Bad Base64 or
    // compressed data raise std::runtime_error.
    std::string DecompressBase64Gz(const std::string& text, bool aAsText, long long aMaxBytes) const;
    // The bytes of text in Base64 on one line (the value of an HTTP Basic authorization).
    std::string EncodeBase64(const std::string& text) const;
    // True when text declares or is UTF-8 (valid UTF-8 with bytes above 127, or an XML
    // declaration naming utf-8).
    bool isXmlUTF8(const std::string& text) const;

    bool RegexIsMatch(const std::string& pattern, const std::string& text) const;
    // Case-insensitive, multi-line; the matched text or "".
    std::string RegexMatchInsensitiveMultiline(const std::string& pattern,
                                               const std::string& text) const;

private:
    std::string validatorErrors_;
};

}  // namespace kvo
