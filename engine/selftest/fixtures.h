// Sample clips in the shapes cameras and recorders leave behind, made by FFmpeg and
// framed here where FFmpeg has no muxer for them: a Dahua ".dav" recording with the
// recorder's clock in every frame header, and an AVCHD ".MTS" whose H.264 stream
// carries the camcorder's MDPM date block before its first picture.
//
// Every writer runs synchronously on the calling thread through the tool runner and
// throws on failure; nothing is logged here.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/time/localtime.h"

namespace dw {

// The FFmpeg that builds sample clips: DATEWEAVE_FIXTURE_FFMPEG in a development run
// when it names an existing file, else the ffmpeg of find_tools (whose error passes).
std::string fixture_ffmpeg();

// Whether `ff` lists the libx264 encoder (" libx264 " in its encoder list); asked once
// per path for the life of the process. A listing that cannot be run counts as no.
bool has_x264(const std::string& ff);

// The H.264 output arguments of a sample encode: no B-frames; `aud` puts an access
// unit delimiter before every frame; `gop` not 0 sets the key-frame interval;
// `x264_extra` adds libx264 parameters ("tff=1"). Without libx264 the stream is made
// by libopenh264 (no B-frames by design), and `x264_extra` is refused with
// RuntimeError "this fixture needs libx264 (<x264_extra>)". No pixel format is set.
std::vector<std::string> h264_args(const std::string& ff, bool aud = false, int gop = 0,
                                   const std::string& x264_extra = {});

// The frames of an Annex B stream: split at every 00 00 00 01 09, each piece with
// the delimiter in front; bytes before the first delimiter become a frame of their own.
std::vector<std::string> annexb_access_units(const std::string& data);

// A Dahua ".dav" recording of `seconds` of FFmpeg's test picture at `fps` whole frames
// per second and `size` (width, height), one DHAV chunk per frame, the recorder clock
// starting at `start`. Refuses (ValueError, no file written) a clock outside
// 2000..2063, a width or height of 2048 or more, and a rate that is not a whole number
// from 1 to 255. Returns `out`.
std::string make_dav(const std::string& out, const WallTime& start, double seconds = 4, double fps = 25,
                     std::pair<int, int> size = {704, 576});

// The MDPM user-data SEI NAL unit for the camcorder clock `when` (start code included,
// emulation prevention applied). Years 0..9999.
std::string mdpm_sei(const WallTime& when);

// An AVCHD ".MTS" (192-byte M2TS packets): 1920x1080 H.264 at 30000/1001 frames per
// second (interlaced top field first, or progressive) with the MDPM date `when`
// immediately before the first IDR slice, and a 440 Hz AC-3 tone at 48 kHz, both
// `seconds` long. The interlaced form needs libx264. Returns `out`.
std::string make_avchd_mts(const std::string& out, const WallTime& when, double seconds = 3, bool interlaced = true);

}  // namespace dw
