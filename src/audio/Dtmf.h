#pragma once
// Touch-tone keys found in received B-channel blocks, for calls whose controller does not report them.
#include "audio/Alawwav.h"

#include <QString>
#include <array>

// The key ("0" to "9", "*", "#") of the first of the block's whole 256-sample frames that holds one
// clean low-group and one clean high-group tone above everything else in the band; empty if none does.
// The block is decoded by the call's law (SampleLawULaw or SampleLawALaw); any other law as A-law.
QString DetectDtmf(quint16 length, const quint8* data, int law = SampleLawALaw);

// The rounded magnitudes of the 128 bins (31.25 Hz apart) of one frame of 256 samples, each the bin's
// amplitude sum divided by 256.
std::array<int, 128> DtmfSpectrum(const double* frame);
