# tokenizer: scans a generated source text of 1 MB into identifiers,
# keywords, numbers, strings and operators, reading it one character at a
# time with s[i] and ord(s[i]). Prints token counts and checksums.
import sys

seed = 42


def rand(m):
    global seed
    seed = seed * 16807 % 2147483647
    return seed % m


KEYWORDS = ["if", "then", "else", "end", "while", "do", "local", "function", "return", "for"]
OPERATORS = ["+", "-", "*", "/", "(", ")", "{", "}", ",", ".", "=", "==", "<=", ">=", "~=", ".."]
LETTERS = "abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def make_text(size):
    parts, length = [], 0
    while length < size:
        r = rand(10)
        if r < 4:
            k = 1 + rand(8)
            piece = "".join([LETTERS[rand(len(LETTERS))] for _ in range(k)])
        elif r == 4:
            piece = KEYWORDS[rand(len(KEYWORDS))]
        elif r < 7:
            piece = str(rand(100000))
        elif r == 7:
            piece = '"' + "s" * rand(12) + '"'
        else:
            piece = OPERATORS[rand(len(OPERATORS))]
        if rand(8) == 0:
            piece = piece + "\n"
        else:
            piece = piece + " "
        parts.append(piece)
        length += len(piece)
    return "".join(parts)


IS_KEYWORD = {k: True for k in KEYWORDS}
IS_TWO_CHAR_OP = {"==": True, "<=": True, ">=": True, "~=": True, "..": True}
BYTE_0, BYTE_9 = ord("0"), ord("9")


def is_word_byte(b):
    return (97 <= b <= 122) or (65 <= b <= 90) or b == 95 or (BYTE_0 <= b <= BYTE_9)


def tokenize(s):
    counts = {"ident": 0, "keyword": 0, "number": 0, "string": 0, "op": 0, "line": 1}
    names = {}
    distinct, ident_hash, number_sum = 0, 0, 0
    i, n = 0, len(s)
    while i < n:
        c = s[i]
        b = ord(s[i])
        if c == " ":
            i += 1
        elif c == "\n":
            counts["line"] += 1
            i += 1
        elif BYTE_0 <= b <= BYTE_9:
            j = i + 1
            while j < n and BYTE_0 <= ord(s[j]) <= BYTE_9:
                j += 1
            number_sum = (number_sum + int(s[i:j])) % 1000000007
            counts["number"] += 1
            i = j
        elif is_word_byte(b):
            j = i + 1
            while j < n and is_word_byte(ord(s[j])):
                j += 1
            word = s[i:j]
            if word in IS_KEYWORD:
                counts["keyword"] += 1
            else:
                counts["ident"] += 1
                if word not in names:
                    names[word] = True
                    distinct += 1
                ident_hash = (ident_hash * 31 + len(word)) % 1000000007
            i = j
        elif c == '"':
            j = i + 1
            while s[j] != '"':
                j += 1
            counts["string"] += 1
            i = j + 1
        elif s[i:i + 2] in IS_TWO_CHAR_OP:
            counts["op"] += 1
            i += 2
        else:
            counts["op"] += 1
            i += 1
    return ("%d lines, %d identifiers (%d distinct), %d keywords, %d numbers, %d strings, %d operators, checksums %d %d"
            % (counts["line"], counts["ident"], distinct, counts["keyword"], counts["number"], counts["string"],
               counts["op"], ident_hash, number_sum))


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 1048576
    text = make_text(size)
    print("%d bytes" % len(text))
    for p in range(1, 6):
        print("pass %d: %s" % (p, tokenize(text)))


main()
