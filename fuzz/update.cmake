zr_fuzzer(update_documents LIBS zrupdate)
