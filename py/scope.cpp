// Scope records and the name-classification helpers of the scope pass.
#include "py/scope.h"

// Identifier tables start small: most scopes use few names.
#define SCOPE_ID_INFO_INITIAL (4)
#define SCOPE_ID_INFO_GROW (6)

static qstr scope_simple_name(scope_kind_t kind, sk_parse_node_t pn) {
    switch (kind) {
        case SCOPE_MODULE:
            return SK_QSTR__lt_module_gt_;
        case SCOPE_LAMBDA:
            return SK_QSTR__lt_lambda_gt_;
        case SCOPE_LIST_COMP:
            return SK_QSTR__lt_listcomp_gt_;
        case SCOPE_DICT_COMP:
            return SK_QSTR__lt_dictcomp_gt_;
        case SCOPE_SET_COMP:
            return SK_QSTR__lt_setcomp_gt_;
        case SCOPE_GEN_EXPR:
            return SK_QSTR__lt_genexpr_gt_;
        case SCOPE_FUNCTION:
        case SCOPE_CLASS:
            break;
    }
    // funcdef and classdef nodes have their NAME as the first child.
    sk_parse_node_struct_t *pns = SK_PARSE_NODE_STRUCT(pn);
    return SK_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
}

scope_t *scope_new(scope_kind_t kind, sk_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = m_new0(scope_t, 1);
    scope->kind = kind;
    scope->pn = pn;
    scope->raw_code = sk_emit_glue_new_raw_code();
    scope->simple_name = (uint16_t)scope_simple_name(kind, pn);
    scope->emit_options = emit_options;
    scope->id_info_alloc = SCOPE_ID_INFO_INITIAL;
    scope->id_info = m_new(id_info_t, scope->id_info_alloc);
    return scope;
}

void scope_free(scope_t *scope) {
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added) {
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        *added = false;
        return id;
    }
    *added = false;
    if (scope->id_info_len >= scope->id_info_alloc) {
        if (scope->id_info_alloc > 0xFFFF - SCOPE_ID_INFO_GROW) {
            return nullptr;  // the 16-bit counts cannot describe more names
        }
        size_t new_alloc = scope->id_info_alloc + SCOPE_ID_INFO_GROW;
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, new_alloc);
        scope->id_info_alloc = (uint16_t)new_alloc;
    }
    // Names are kept in the order they are first seen: slot numbering and the
    // order in which closures receive their cells follow it.
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    *added = true;
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// Every scope between this one and the binding scope passes the name on as free;
// the binding scope turns its local into a cell.
static void scope_close_over_in_parents(scope_t *scope, qstr qst) {
    for (scope_t *s = scope->parent; s != nullptr && s->parent != nullptr; s = s->parent) {
        bool added;
        id_info_t *id = scope_find_or_add_id(s, qst, ID_INFO_KIND_UNDECIDED, &added);
        if (id == nullptr) {
            return;  // table full: the compiler reports it when it next adds a name
        }
        if (added) {
            id->kind = ID_INFO_KIND_FREE;
            continue;
        }
        if (id->kind == ID_INFO_KIND_LOCAL) {
            id->kind = ID_INFO_KIND_CELL;
        }
        // CELL: already captured here; FREE: already passed on from further out.
        return;
    }
}

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == nullptr) {
        return;
    }
    // The module scope never provides closures: its names are globals.
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *id2 = scope_find(s, id->qst);
        if (id2 != nullptr) {
            if (id2->kind == ID_INFO_KIND_LOCAL || id2->kind == ID_INFO_KIND_CELL || id2->kind == ID_INFO_KIND_FREE) {
                id->kind = ID_INFO_KIND_FREE;
                scope_close_over_in_parents(scope, id->qst);
            }
            return;
        }
    }
}
