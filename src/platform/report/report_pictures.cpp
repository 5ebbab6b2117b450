/*
 * Turns JPEG and PNG files into cairo image surfaces owned by a TPicture. A JPEG is recognised by
 * its signature, read whole into memory, decoded by libjpeg row by row into a new surface and then
 * given a copy of its compressed bytes; a PNG goes straight through cairo. The target is assigned
 * only as the last step, so a failed load leaves its old picture in place.
 */
#include "platform/report/report_pictures.h"

#include <cairo.h>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// libjpeg's header needs the stdio declarations first.
#include <jpeglib.h>

#include "platform/rtl/paths.h"

namespace kvo::report {

void SurfaceDeleter::operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }

// Zero for an empty picture, so callers that divide by the size must load successfully first.
int TPicture::Width() const { return FSurface ? cairo_image_surface_get_width(FSurface.get()) : 0; }
int TPicture::Height() const { return FSurface ? cairo_image_surface_get_height(FSurface.get()) : 0; }

namespace {

// padrao has to stay the first member: libjpeg only holds a pointer to it, and SairJpeg casts that
// pointer back to the whole struct to reach salto.
struct ErroJpeg {
    jpeg_error_mgr padrao;
    std::jmp_buf salto;
};

// Replaces libjpeg's default error_exit, which would end the process; a handler in this place must
// not return to libjpeg.
void SairJpeg(j_common_ptr aInfo) { std::longjmp(reinterpret_cast<ErroJpeg*>(aInfo->err)->salto, 1); }

// Decodes aDados into a new RGB surface; null on any error. Plain C data only between
// setjmp and longjmp, so no destructor is skipped.
cairo_surface_t* DecodificarJpeg(const unsigned char* aDados, unsigned long aTamanho) {
    jpeg_decompress_struct info;
    ErroJpeg erro;
    // volatile because it changes after setjmp: a plain local would have an indeterminate value
    // once longjmp lands.
    cairo_surface_t* volatile surface = nullptr;
    info.err = jpeg_std_error(&erro.padrao);
    erro.padrao.error_exit = SairJpeg;
    erro.padrao.output_message = [](j_common_ptr) {};
    if (setjmp(erro.salto)) {
        jpeg_destroy_decompress(&info);
        if (surface) cairo_surface_destroy(surface);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, aDados, aTamanho);
    jpeg_read_header(&info, TRUE);
    // Has to follow jpeg_read_header, which fills in the defaults. Asking for RGB yields three
    // bytes per pixel for greyscale files too.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(info.output_width), int(info.output_height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        jpeg_destroy_decompress(&info);
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* base = cairo_image_surface_get_data(surface);
    const int passo = cairo_image_surface_get_stride(surface);
    // The row buffer belongs to libjpeg's image pool, so the error path has nothing extra to free.
    JSAMPARRAY linha = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                  info.output_width * 3, 1);
    while (info.output_scanline < info.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const unsigned y = info.output_scanline;
        jpeg_read_scanlines(&info, linha, 1);
        auto* destino = reinterpret_cast<uint32_t*>(base + std::size_t(y) * std::size_t(passo));
        // Packs each pixel into 32 bits: the bytes 12, 34, 56 (hex) become 0xFF123456.
        for (unsigned x = 0; x < info.output_width; ++x)
            destino[x] = 0xFF000000u | (uint32_t(linha[0][3 * x]) << 16) | (uint32_t(linha[0][3 * x + 1]) << 8) |
                         uint32_t(linha[0][3 * x + 2]);
    }
    cairo_surface_mark_dirty(surface);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return surface;
}

}  // namespace

bool LoadJpegPicture(const std::string& aFileName, TPicture& aTarget) {
    try {
        if (!rtl::FileExists(aFileName)) return false;
        const std::string bytes = rtl::ReadFileBytes(aFileName);
        if (bytes.size() < 3 || std::memcmp(bytes.data(), "\xFF\xD8\xFF", 3) != 0) return false;
        cairo_surface_t* surface =
            DecodificarJpeg(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        if (surface == nullptr) return false;
        // The PDF carries the original JPEG stream instead of the decoded pixels.
        auto* copia = static_cast<unsigned char*>(std::malloc(bytes.size()));
        if (copia == nullptr) {
            cairo_surface_destroy(surface);
            return false;
        }
        std::memcpy(copia, bytes.data(), bytes.size());
        // cairo later calls std::free on copia, so the block has to come from malloc; bytes itself
        // ends with this function.
        cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, copia, bytes.size(), std::free, copia);
        aTarget.Assign(surface);
        return true;
    } catch (...) {
        return false;
    }
}

bool LoadPngPicture(const std::string& aFileName, TPicture& aTarget) {
    try {
        if (!rtl::FileExists(aFileName)) return false;
        cairo_surface_t* surface = cairo_image_surface_create_from_png(aFileName.c_str());
        // cairo reports a failed read through an error surface rather than null, and that surface
        // is still released.
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return false;
        }
        aTarget.Assign(surface);
        return true;
    } catch (...) {
        return false;
    }
}

// The JPEG attempt rejects a PNG at its signature check, before any decoding, so trying it first
// costs little more than reading the file.
bool LoadPicture(const std::string& aFileName, TPicture& aTarget) {
    return LoadJpegPicture(aFileName, aTarget) || LoadPngPicture(aFileName, aTarget);
}

}  // namespace kvo::report
