// amr_decoder input.amr output.pcm: AMR-NB decoding of a storage-format file.
#include "codec_tool.h"

int main(int argc, char** argv) { return korvidal::codec::RunDecoderTool(argc, argv); }
