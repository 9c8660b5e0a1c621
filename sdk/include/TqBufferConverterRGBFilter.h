// A gain and an offset per colour channel, applied by a TqBufferConverter to colour conversions:
// each level x of a channel becomes gain * x + offset, rounded and saturated to the range of the
// source's component depth (offsets count in levels of that depth). NaN gives 0.
#pragma once

#include "TqBase.h"
#include "TqResult.h"

class TqBuffer;

class TQ_API TqBufferConverterRGBFilter
{
public:
    TqBufferConverterRGBFilter();
    virtual ~TqBufferConverterRGBFilter();

    double GetGainR() const;
    double GetGainG() const;
    double GetGainB() const;
    void SetGainR(double aValue);
    void SetGainG(double aValue);
    void SetGainB(double aValue);

    int32_t GetOffsetR() const;
    int32_t GetOffsetG() const;
    int32_t GetOffsetB() const;
    void SetOffsetR(int32_t aValue);
    void SetOffsetG(int32_t aValue);
    void SetOffsetB(int32_t aValue);

    // Sets each gain to the largest of the three channel averages of the sample divided by the
    // channel's own average. The sample is an RGB, BGR, RGBa, BGRa (8 or 16 bits) or Bayer image.
    // TQ_OK; TQ_INVALID_PARAMETER (gains unchanged) for a null or unsupported sample or one with a
    // channel whose average is 0.
    TqResult WhiteBalance(TqBuffer *aBuffer);
    // Gains 1, offsets 0: the filter leaves images unchanged.
    void Reset();

private:
    double mGain[3];
    int32_t mOffset[3];
};
