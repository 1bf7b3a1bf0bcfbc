// Exceptions: construction, args, printing, OSError numbers, attributes, matching,
// tracebacks, chaining, and raising with the heap exhausted.
#include "rt_helpers.h"
#include "py/objexcept.h"

// Tests exception objects through the runtime's C interface, without running any script source.
// Objects come from make or from the message constructors, and steps expected to raise run inside
// sk_protect, which gives SK_NO_OBJ after a normal finish and the raised object otherwise. Results
// are then compared as handles, as printed text or as raw fields of the native record. The tests
// lean on attr for reading attributes and on traceback_text for the full printed report.
class ExceptTest : public RtTest {
protected:
    sk_obj_t make(const sk_obj_type_t *type, std::initializer_list<sk_obj_t> args) {
        return sk_obj_new_exception_args(type, args.size(), args.begin());
    }
    // Gives SK_NO_OBJ when the load raises, because r is then never assigned. The exception goes
    // to last_exc, which the next call overwrites, so look at it before reading another attribute.
    sk_obj_t attr(sk_obj_t o, qstr q) {
        sk_obj_t r = SK_NO_OBJ;
        last_exc = sk_protect([&] { r = sk_load_attr(o, q); });
        return r;
    }
    // A limit of 0 prints every traceback entry, a positive limit keeps that many outermost
    // entries and a negative one that many innermost.
    std::string traceback_text(sk_obj_t exc, sk_int_t limit) {
        static std::string out;
        // The buffer is static and still holds the previous report. Callers get a copy, so an
        // earlier result stays valid after another call.
        out.clear();
        sk_print_t p = {&out, rt::string_sink};
        sk_obj_t e = sk_protect([&] { sk_obj_print_exception_with_limit(&p, exc, limit); });
        return e == SK_NO_OBJ ? out : std::string("<raised>");
    }
    sk_obj_t last_exc = SK_NO_OBJ;
};

TEST_F(ExceptTest, MessageIsADecompressedStrArgument) {
    // Variadic arguments are not converted to what the format expects, so the cast fixes the type
    // that %q reads.
    sk_obj_t e = sk_obj_new_exception_msg_varg(&sk_type_ValueError, SK_ERROR_TEXT("%q must be %d-%d"),
                                               (qstr)SK_QSTR_index, 0, 7);
    sk_obj_t args = attr(e, SK_QSTR_args);
    ASSERT_TRUE(sk_obj_is_type(args, &sk_type_tuple));
    size_t n;
    sk_obj_t *items;
    sk_obj_tuple_get(args, &n, &items);
    ASSERT_EQ(n, 1u);
    EXPECT_TRUE(sk_obj_is_str(items[0]));
    EXPECT_EQ(text(e, PRINT_STR), "index must be 0-7");
    // The repr is the type name followed by the args tuple, hence the trailing comma of a
    // one-element tuple.
    EXPECT_EQ(text(e, PRINT_REPR), "ValueError('index must be 0-7',)");
    EXPECT_EQ(text(e, PRINT_EXC), "ValueError: index must be 0-7");
    // Strings with equal text must hash equally whether they were formatted at run time or
    // interned, or a dict lookup by message would miss.
    EXPECT_EQ(sk_unary_op(SK_UNARY_OP_HASH, items[0]),
              sk_unary_op(SK_UNARY_OP_HASH, SK_OBJ_NEW_QSTR(qstr_from_str("index must be 0-7"))));
}

// The str form depends on the argument count: none gives an empty text, one gives that argument
// alone, two give the whole tuple. OSError differs: 2 has a full description, 11 only its symbolic
// name, and the unknown 99999 falls back to the plain number. A second argument is appended after
// a colon.
TEST_F(ExceptTest, PrintForms) {
    struct Case {
        sk_obj_t exc;
        sk_print_kind_t kind;
        const char *text;
    } cases[] = {
        {make(&sk_type_ValueError, {}), PRINT_STR, ""},
        {make(&sk_type_ValueError, {}), PRINT_REPR, "ValueError()"},
        {make(&sk_type_KeyError, {SK_OBJ_NEW_QSTR(SK_QSTR_key)}), PRINT_STR, "key"},
        {make(&sk_type_KeyError, {SK_OBJ_NEW_QSTR(SK_QSTR_key)}), PRINT_REPR, "KeyError('key',)"},
        {make(&sk_type_TypeError, {SK_OBJ_NEW_SMALL_INT(1), SK_OBJ_NEW_SMALL_INT(2)}), PRINT_STR, "(1, 2)"},
        {make(&sk_type_OSError, {SK_OBJ_NEW_SMALL_INT(2)}), PRINT_STR, "[Errno 2] No such file/directory"},
        {make(&sk_type_OSError, {SK_OBJ_NEW_SMALL_INT(2), SK_OBJ_NEW_QSTR(SK_QSTR_key)}), PRINT_EXC,
         "OSError: [Errno 2] No such file/directory: key"},
        {make(&sk_type_OSError, {SK_OBJ_NEW_SMALL_INT(11)}), PRINT_STR, "[Errno 11] EAGAIN"},
        {make(&sk_type_OSError, {SK_OBJ_NEW_SMALL_INT(99999)}), PRINT_STR, "99999"},
        // Only exactly OSError gets the errno form.
        {make(&sk_type_TimeoutError, {SK_OBJ_NEW_SMALL_INT(2)}), PRINT_STR, "2"},
    };
    for (size_t i = 0; i < SK_ARRAY_SIZE(cases); i++) {
        // The rows have no names, so the index identifies a failure: case 5 is the OSError with
        // the single argument 2.
        EXPECT_EQ(text(cases[i].exc, cases[i].kind), cases[i].text) << "case " << i;
    }
}

TEST_F(ExceptTest, OSErrorAndStopIterationAttributes) {
    sk_obj_t e5 = make(&sk_type_OSError, {SK_OBJ_NEW_SMALL_INT(5)});
    // With only a number given, strerror is looked up from it.
    EXPECT_EQ(text(attr(e5, SK_QSTR_strerror), PRINT_STR), "Input/output error");
    EXPECT_EQ(attr(e5, SK_QSTR_errno), SK_OBJ_NEW_SMALL_INT(5));
    EXPECT_EQ(attr(e5, SK_QSTR_filename), sk_const_none);
    // Explicit arguments win over the lookup: the second one becomes strerror, whatever text errno
    // 1 has, and the third becomes filename.
    sk_obj_t e1 = make(&sk_type_OSError, {SK_OBJ_NEW_SMALL_INT(1), SK_OBJ_NEW_QSTR(SK_QSTR_key),
                                          SK_OBJ_NEW_QSTR(SK_QSTR_file)});
    EXPECT_EQ(attr(e1, SK_QSTR_strerror), SK_OBJ_NEW_QSTR(SK_QSTR_key));
    EXPECT_EQ(attr(e1, SK_QSTR_filename), SK_OBJ_NEW_QSTR(SK_QSTR_file));
    // A number without a known text gives None instead of raising.
    EXPECT_EQ(attr(make(&sk_type_OSError, {SK_OBJ_NEW_SMALL_INT(777)}), SK_QSTR_strerror), sk_const_none);
    // Subclasses of OSError have errno too.
    EXPECT_EQ(attr(make(&sk_type_BrokenPipeError, {SK_OBJ_NEW_SMALL_INT(32)}), SK_QSTR_errno),
              SK_OBJ_NEW_SMALL_INT(32));
    EXPECT_EQ(attr(make(&sk_type_StopIteration, {SK_OBJ_NEW_SMALL_INT(5)}), SK_QSTR_value), SK_OBJ_NEW_SMALL_INT(5));
    EXPECT_EQ(attr(make(&sk_type_StopIteration, {}), SK_QSTR_value), sk_const_none);
    // Only the side effect on last_exc matters here. ValueError is outside the OSError branch, so
    // the load has to raise.
    attr(make(&sk_type_ValueError, {}), SK_QSTR_errno);
    EXPECT_EQ(exc_type(last_exc), &sk_type_AttributeError);
}

TEST_F(ExceptTest, ChainingAttributes) {
    sk_obj_t e = make(&sk_type_ValueError, {});
    sk_obj_t cause = make(&sk_type_KeyError, {});
    ASSERT_EQ(sk_protect([&] { sk_store_attr(e, SK_QSTR___cause__, cause); }), SK_NO_OBJ);
    EXPECT_EQ(attr(e, SK_QSTR___cause__), cause);
    // Storing a cause also switches this flag on, which keeps the printer from showing the
    // context.
    EXPECT_EQ(attr(e, SK_QSTR___suppress_context__), sk_const_true);
    sk_obj_t exc = sk_protect([&] { sk_store_attr(e, SK_QSTR___cause__, SK_OBJ_NEW_SMALL_INT(5)); });
    ASSERT_EQ(exc_type(exc), &sk_type_TypeError);
    EXPECT_EQ(msg(exc), "__cause__ must be BaseException or None, not int");
    // None is accepted and clears the cause, unlike the int above.
    ASSERT_EQ(sk_protect([&] { sk_store_attr(e, SK_QSTR___cause__, sk_const_none); }), SK_NO_OBJ);
    EXPECT_EQ(attr(e, SK_QSTR___cause__), sk_const_none);

    // An entry is needed first, so that the later None shows that the store dropped it.
    sk_obj_exception_add_traceback(e, SK_QSTR_file, 3, SK_QSTR_key);
    EXPECT_NE(attr(e, SK_QSTR___traceback__), sk_const_none);
    ASSERT_EQ(sk_protect([&] { sk_store_attr(e, SK_QSTR___traceback__, sk_const_none); }), SK_NO_OBJ);
    EXPECT_EQ(attr(e, SK_QSTR___traceback__), sk_const_none);
    exc = sk_protect([&] { sk_store_attr(e, SK_QSTR___traceback__, SK_OBJ_NEW_SMALL_INT(1)); });
    EXPECT_EQ(exc_type(exc), &sk_type_TypeError);
}

// KeyboardInterrupt is outside Exception, so a broad "except Exception" does not swallow it.
TEST_F(ExceptTest, MatchingFollowsTheHierarchy) {
    struct Case {
        const sk_obj_type_t *exc, *cls;
        bool match;
    } cases[] = {
        {&sk_type_ZeroDivisionError, &sk_type_ArithmeticError, true},
        {&sk_type_ZeroDivisionError, &sk_type_Exception, true},
        {&sk_type_ZeroDivisionError, &sk_type_BaseException, true},
        {&sk_type_ZeroDivisionError, &sk_type_LookupError, false},
        {&sk_type_BrokenPipeError, &sk_type_OSError, true},
        {&sk_type_NotImplementedError, &sk_type_RuntimeError, true},
        {&sk_type_KeyboardInterrupt, &sk_type_Exception, false},
        {&sk_type_ReloadException, &sk_type_BaseException, true},
        {&sk_type_IndentationError, &sk_type_SyntaxError, true},
        {&sk_type_UnicodeError, &sk_type_ValueError, true},
        {&sk_type_FutureWarning, &sk_type_Warning, true},
    };
    for (const auto &c : cases) {
        sk_obj_t e = make(c.exc, {});
        EXPECT_EQ(sk_obj_exception_match(e, c.cls), c.match) << qstr_str(c.exc->name) << " " << qstr_str(c.cls->name);
        // Matching also accepts the class itself in place of an instance, with the same answer.
        EXPECT_EQ(sk_obj_exception_match(SK_OBJ_FROM_PTR(c.exc), c.cls), c.match);
    }
    // except (TypeError, LookupError): scans in order; a non-class is an error.
    sk_obj_t e = make(&sk_type_KeyError, {});
    // KeyError derives from LookupError, not TypeError, so the match is found only if the scan
    // goes on past the first class.
    sk_obj_t classes[2] = {SK_OBJ_FROM_PTR(&sk_type_TypeError), SK_OBJ_FROM_PTR(&sk_type_LookupError)};
    EXPECT_EQ(sk_binary_op(SK_BINARY_OP_EXCEPTION_MATCH, e, sk_obj_new_tuple(2, classes)), sk_const_true);
    // The first class must not match a KeyError, otherwise the scan could end before it reaches
    // the int.
    sk_obj_t bad[2] = {SK_OBJ_FROM_PTR(&sk_type_TypeError), SK_OBJ_NEW_SMALL_INT(1)};
    sk_obj_t exc = sk_protect([&] { sk_binary_op(SK_BINARY_OP_EXCEPTION_MATCH, e, sk_obj_new_tuple(2, bad)); });
    EXPECT_EQ(exc_type(exc), &sk_type_TypeError);
    // Being a type is not enough: int is a class but not an exception class.
    exc = sk_protect([&] { sk_binary_op(SK_BINARY_OP_EXCEPTION_MATCH, e, SK_OBJ_FROM_PTR(&sk_type_int)); });
    EXPECT_EQ(exc_type(exc), &sk_type_TypeError);
}

TEST_F(ExceptTest, MakeRaiseObj) {
    sk_obj_t r = SK_NO_OBJ;
    // A class is turned into an instance of it.
    ASSERT_EQ(sk_protect([&] { r = sk_make_raise_obj(SK_OBJ_FROM_PTR(&sk_type_KeyError)); }), SK_NO_OBJ);
    EXPECT_EQ(exc_type(r), &sk_type_KeyError);
    sk_obj_t e = make(&sk_type_KeyError, {});
    // An existing instance comes back as the same object, keeping its args and traceback.
    EXPECT_EQ(sk_make_raise_obj(e), e);
    // For a value that is no exception, the TypeError is the return value and is not raised, so no
    // sk_protect is needed.
    EXPECT_EQ(exc_type(sk_make_raise_obj(SK_OBJ_NEW_SMALL_INT(1))), &sk_type_TypeError);
}

TEST_F(ExceptTest, TracebackPrinting) {
    sk_obj_t e = make(&sk_type_ValueError, {SK_OBJ_NEW_QSTR(SK_QSTR_key)});
    // Appended innermost first, as the exception propagates outwards.
    sk_obj_exception_add_traceback(e, SK_QSTR_file, 30, SK_QSTR_index);
    sk_obj_exception_add_traceback(e, SK_QSTR_file, 20, SK_QSTR_start);
    // A block name of 0 leaves out the ", in" part of the printed line.
    sk_obj_exception_add_traceback(e, SK_QSTR_main, 10, 0);
    // Entries print in reverse of the order they were added, so the innermost ends up next to the
    // message.
    EXPECT_EQ(traceback_text(e, 0),
              "Traceback (most recent call last):\n"
              "  File \"main\", line 10\n"
              "  File \"file\", line 20, in start\n"
              "  File \"file\", line 30, in index\n"
              "ValueError: key\n");
    EXPECT_EQ(traceback_text(e, 1),
              "Traceback (most recent call last):\n"
              "  File \"main\", line 10\n"
              "ValueError: key\n");
    EXPECT_EQ(traceback_text(e, -1),
              "Traceback (most recent call last):\n"
              "  File \"file\", line 30, in index\n"
              "ValueError: key\n");
    // Without entries the heading is left out too, while the colon and space stay even for an
    // empty message.
    EXPECT_EQ(traceback_text(make(&sk_type_KeyboardInterrupt, {}), 0), "KeyboardInterrupt: \n");
}

TEST_F(ExceptTest, ChainedExceptionsPrintOnceEvenInACycle) {
    sk_obj_t inner = make(&sk_type_KeyError, {SK_OBJ_NEW_QSTR(SK_QSTR_key)});
    sk_obj_t outer = make(&sk_type_ValueError, {SK_OBJ_NEW_QSTR(SK_QSTR_value)});
    ASSERT_EQ(sk_protect([&] { sk_store_attr(outer, SK_QSTR___context__, inner); }), SK_NO_OBJ);
    EXPECT_EQ(traceback_text(outer, 0),
              "KeyError: key\n\nDuring handling of the above exception, another exception occurred:\n\n"
              "ValueError: value\n");
    // The context is still set to the same object, but the cause takes precedence and inner prints
    // once.
    ASSERT_EQ(sk_protect([&] { sk_store_attr(outer, SK_QSTR___cause__, inner); }), SK_NO_OBJ);
    EXPECT_EQ(traceback_text(outer, 0),
              "KeyError: key\n\nThe above exception was the direct cause of the following exception:\n\n"
              "ValueError: value\n");
    // raise X from None: nothing chained.
    ASSERT_EQ(sk_protect([&] { sk_store_attr(outer, SK_QSTR___cause__, sk_const_none); }), SK_NO_OBJ);
    // The context still points to inner. It is hidden because storing None as the cause leaves the
    // suppress flag on.
    EXPECT_EQ(traceback_text(outer, 0), "ValueError: value\n");
    // An exception that is its own context, and a two-exception cycle.
    sk_obj_t self_ctx = make(&sk_type_TypeError, {});
    ASSERT_EQ(sk_protect([&] { sk_store_attr(self_ctx, SK_QSTR___context__, self_ctx); }), SK_NO_OBJ);
    EXPECT_EQ(traceback_text(self_ctx, 0), "TypeError: \n");
    ASSERT_EQ(sk_protect([&] {
                  // The earlier cause stores left this flag on. Unless it is cleared, the context
                  // would be ignored and the cycle never walked.
                  sk_store_attr(outer, SK_QSTR___suppress_context__, sk_const_false);
                  sk_store_attr(outer, SK_QSTR___context__, inner);
                  sk_store_attr(inner, SK_QSTR___context__, outer);
              }),
              SK_NO_OBJ);
    // The walk goes from outer to inner and stops on meeting outer again.
    EXPECT_EQ(traceback_text(outer, 0),
              "KeyError: key\n\nDuring handling of the above exception, another exception occurred:\n\n"
              "ValueError: value\n");
}

TEST_F(ExceptTest, RaisingWorksWithTheHeapExhausted) {
    gc_lock();  // every allocation fails now
    sk_obj_t e = sk_obj_new_exception_msg(&sk_type_MemoryError, SK_ERROR_TEXT("negative shift count"));
    // This raise overwrites the record that e already points to, turning its type from MemoryError
    // into ValueError.
    sk_obj_t raised = sk_protect([&] { sk_raise_msg(&sk_type_ValueError, SK_ERROR_TEXT("divide by zero")); });
    // Unlock before checking: a failed ASSERT returns from the test at once and would leave the
    // heap locked.
    gc_unlock();
    ASSERT_EQ(e, SK_OBJ_FROM_PTR(SK_STATE_VM(sk_emergency_exception_obj)));
    EXPECT_EQ(raised, e);  // the emergency record is reused
    EXPECT_EQ(exc_type(raised), &sk_type_ValueError);
    // The message is lost, since there is no memory for an args tuple; the shared empty tuple
    // stands in.
    EXPECT_EQ(sk_obj_exception_get_native(raised)->args, &sk_const_empty_tuple_obj);

    gc_lock();
    sk_obj_exception_add_traceback(raised, SK_QSTR_file, 1, SK_QSTR_main);  // entry lost, no crash
    gc_unlock();
    size_t n;
    size_t *values;
    sk_obj_exception_get_traceback(raised, &n, &values);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(traceback_text(raised, 0), "ValueError: \n");
}

TEST_F(ExceptTest, TracebackGrowsOneEntryAtATime) {
    sk_obj_t e = make(&sk_type_ValueError, {});
    for (int i = 0; i < 50; i++) {
        sk_obj_exception_add_traceback(e, SK_QSTR_file, (size_t)i, SK_QSTR_main);
    }
    size_t n;
    size_t *values;
    sk_obj_exception_get_traceback(e, &n, &values);
    // Each entry takes three values, file, line and block, so 50 entries give 150. The last entry
    // starts at 147, which puts its line number, 49, at index 148.
    ASSERT_EQ(n, 150u);
    EXPECT_EQ(values[0], (size_t)SK_QSTR_file);
    EXPECT_EQ(values[148], 49u);
}

TEST_F(ExceptTest, PreMadeExceptionsAreFreshAfterInit) {
    sk_obj_t kbd = SK_OBJ_FROM_PTR(&SK_STATE_VM(sk_kbd_exception));
    EXPECT_EQ(exc_type(kbd), &sk_type_KeyboardInterrupt);
    EXPECT_EQ(exc_type(SK_OBJ_FROM_PTR(&SK_STATE_VM(sk_reload_exception))), &sk_type_ReloadException);
    // The record is dirtied first, so that the zero count below proves that sk_init reset it. The
    // handle points into the VM state and is used again afterwards.
    sk_obj_exception_add_traceback(kbd, SK_QSTR_file, 1, SK_QSTR_main);
    sk_init();
    size_t n;
    size_t *values;
    sk_obj_exception_get_traceback(kbd, &n, &values);
    EXPECT_EQ(n, 0u);
}

// A chain of contexts longer than the machine stack allows: printing neither
// overflows the stack nor raises; the newest exceptions are printed, newest last.
class ExceptChainTest : public ExceptTest {
protected:
    // The test keeps 5000 linked exceptions and their args alive at once.
    size_t HeapSize() const override { return 1024 * 1024; }
};

TEST_F(ExceptChainTest, OverlongChainPrintsItsNewestPart) {
    const int n = 5000;
    sk_obj_t e = SK_NO_OBJ;
    for (int i = 0; i < n; i++) {
        sk_obj_t next = make(&sk_type_ValueError, {SK_OBJ_NEW_SMALL_INT(i)});
        if (e != SK_NO_OBJ) {
            // Links each exception to the one before it; the first has no context. The last, 4999,
            // is the head from which printing starts.
            sk_obj_exception_get_native(next)->context = (sk_obj_exception_t *)SK_OBJ_TO_PTR(e);
        }
        e = next;
    }
    // room for a few hundred levels of the printer, not for 5000
    sk_stack_set_limit(sk_stack_usage() + 64 * 1024);
    std::string out = traceback_text(e, 0);
    ASSERT_NE(out, "<raised>");
    const std::string tail = "another exception occurred:\n\nValueError: 4999\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // The search text includes the space and the newline, so it finds only number 0 and not, say,
    // 10 or 4990.
    EXPECT_EQ(out.find("ValueError: 0\n"), std::string::npos);
    // An exception and the link after it take four newlines, so more than 40 means roughly eleven
    // exceptions or more, not just the newest few.
    EXPECT_GT(std::count(out.begin(), out.end(), '\n'), 40);
    // the marks are cleared again: the same chain prints the same way twice
    EXPECT_EQ(traceback_text(e, 0), out);
}
