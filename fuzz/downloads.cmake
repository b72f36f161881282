zr_fuzzer(http_header_lines LIBS zrnetwork)
zr_fuzzer(archive_entry_paths LIBS zrnetwork)
