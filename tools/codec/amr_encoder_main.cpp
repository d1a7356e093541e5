// amr_encoder MODE input.pcm output.amr: AMR-NB encoding, DTX off.
#include "codec_tool.h"

int main(int argc, char** argv) { return korvidal::codec::RunEncoderTool(argc, argv); }
