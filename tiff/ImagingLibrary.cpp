// ImagingLibrary: Enclib silenced, EnDiGrph and EnTifGr started and shut down in order.
#include "tiff/ImagingLibrary.h"

#include "imaging/EnDiGrph.h"
#include "tiff/EnTifGr.h"
#include "tiff/Enclib.h"

ImagingLibrary::ImagingLibrary()
{
    Enclib::SilenceLibrary();
    EnDiGrphStartup();
    EnTifGrStartup();
}

ImagingLibrary::~ImagingLibrary()
{
    EnTifGrShutdown();
    EnDiGrphShutdown();
}
