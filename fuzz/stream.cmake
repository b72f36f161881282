zr_fuzzer(stream_parts LIBS zrnetwork)
