zr_fuzzer(seektable_lines LIBS zrplayback SEEDS "*.zrseek" "*.zraudioseek")
zr_fuzzer(seektable_tables LIBS zrplayback SEEDS "*.zrseek" "*.zraudioseek")
