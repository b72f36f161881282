zr_fuzzer(crash_server_replies LIBS zrcore)
