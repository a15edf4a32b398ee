/*
 * Parses test-hook rules into patterns. For each call name, it adds up the actions of every hook
 * whose pattern matches and whose own counter has reached its starting call.
 */
#include "middleware/server/MwCallHooks.h"

#include "middleware/server/Wildcard.h"

using namespace Qt::StringLiterals;

bool MwCallHooks::add(Kind kind, const QString& rule)
{
    static const QRegularExpression form(u"^([^@=]+)(?:@(\\d+))?(?:=(\\d+))?$"_s);
    const QRegularExpressionMatch match = form.match(rule);
    // A delay must carry =MS and the other kinds must not; "SQL@3=200" is a delay from the third
    // SQL call on.
    if (!match.hasMatch() || (kind == Kind::Delay) != match.hasCaptured(3)) {
        return false;
    }
    Hook hook;
    hook.kind = kind;
    hook.pattern = wildcardExpression(match.captured(1), false);
    hook.from = match.hasCaptured(2) ? match.captured(2).toInt() : 1;
    hook.delayMs = match.captured(3).toInt();
    m_hooks << hook;
    return true;
}

MwCallHooks::Action MwCallHooks::actionFor(const QString& callName) const
{
    Action action;
    for (const Hook& hook : std::as_const(m_hooks)) {
        // The counter grows only on a match and before the threshold test, so with @3 the first
        // two matching calls pass unchanged.
        if (!hook.pattern.match(callName).hasMatch() || ++*hook.seen < hook.from) {
            continue;
        }
        switch (hook.kind) {
        case Kind::Delay:
            action.delayMs += hook.delayMs;
            break;
        case Kind::Drop:
            action.drop = true;
            break;
        case Kind::Disconnect:
            action.disconnect = true;
            break;
        }
    }
    return action;
}

bool MwCallHooks::isEmpty() const
{
    return m_hooks.isEmpty();
}
