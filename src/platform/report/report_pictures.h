// Pictures a layout draws: PNG through libpng (via cairo), JPEG through libjpeg, the JPEG kept
// as it is so the PDF embeds it unchanged.
#pragma once

#include <memory>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace kvo::report {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const;
};

class TPicture {
public:
    cairo_surface_t* Surface() const { return FSurface.get(); }
    void Assign(cairo_surface_t* aSurface) { FSurface.reset(aSurface); }
    bool Empty() const { return !FSurface; }
    int Width() const;
    int Height() const;

private:
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> FSurface;
};

// Load the file into aTarget; false (aTarget unchanged) when it is not a readable image of
// that kind. Never raise.
bool LoadJpegPicture(const std::string& aFileName, TPicture& aTarget);
bool LoadPngPicture(const std::string& aFileName, TPicture& aTarget);
// By the file's first bytes: JPEG or PNG; false for anything else.
bool LoadPicture(const std::string& aFileName, TPicture& aTarget);

}  // namespace kvo::report
