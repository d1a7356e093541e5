// amrns_encoder MODE input.pcm output.amr: noise suppression, then the same
// AMR-NB encoding as amr_encoder.
#include "codec_tool.h"

int main(int argc, char** argv) { return korvidal_codec::RunEncoderTool(argc, argv, true); }
