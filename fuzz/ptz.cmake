zr_fuzzer(ptz_replies LIBS zrptz)
