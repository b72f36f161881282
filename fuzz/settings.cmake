zr_fuzzer(settings_cipher LIBS zrsettings)
zr_fuzzer(settings_zrfav LIBS zrsettings)
