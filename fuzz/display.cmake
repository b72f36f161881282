zr_fuzzer(overlay_commands LIBS zrdisplay)
zr_fuzzer(shapes_text LIBS zrdisplay)
