// ImagingLibrary: the imaging library's unit start-ups and shutdowns, in their order, for the life of one object.
#pragma once

// Starts the imaging library for a program: libtiff's process-wide message handlers
// silenced, the page image unit (default palettes, image class registry) and the
// TIFF unit (TTiffGraphic under "TIF" and "TIFF"), in that order; the destructor
// shuts them down in the reverse order. A program, a fuzz target or a test main
// holds one in main() around everything that uses the library. The units count
// their start-ups, so a second object adds nothing. The start-up throws only when
// memory runs out.
class ImagingLibrary {
public:
    ImagingLibrary();
    ~ImagingLibrary();
    ImagingLibrary(const ImagingLibrary&) = delete;
    ImagingLibrary& operator=(const ImagingLibrary&) = delete;
};
