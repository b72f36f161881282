zr_fuzzer(seektable_lines LIBS zrplayback SEEDS "*.zrseek" "*.zraudioseek")
