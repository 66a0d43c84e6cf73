import type { TabProps } from './tab';
import { fullJvmList, RECOMMENDED_JVM_ARGS } from './rules';

function Padlock() {
  return (
    <svg width="11" height="11" viewBox="0 0 16 16" aria-hidden="true">
      <rect x="3" y="7" width="10" height="7.5" rx="1.5" fill="currentColor" />
      <path
        d="M5.2 7V5a2.8 2.8 0 0 1 5.6 0v2"
        fill="none"
        stroke="currentColor"
        stroke-width="1.6"
      />
    </svg>
  );
}

export function JavaTab({ settings, system, edit }: TabProps) {
  const fixed = system.systemJvmArgs;
  return (
    <>
      {fixed.length > 0 && (
        <div class="card card-pad">
          <div class="card-label">Sabit argümanlar</div>
          <div class="locked-box">
            <code class="locked-args">{fixed.join(' ')}</code>
            <span class="badge badge-gold locked-badge">
              <Padlock />
              Kilitli
            </span>
          </div>
          <div class="set-hint">Modların çalışması için zorunlu. Kaldırılamaz.</div>
        </div>
      )}
      <div class="card card-pad">
        <div class="set-head">
          <div class="card-label">JVM argümanları</div>
          <button
            type="button"
            class="btn btn-sm"
            onClick={() => edit({ jvmArgs: RECOMMENDED_JVM_ARGS })}
          >
            Önerileni uygula
          </button>
        </div>
        <textarea
          class="jvm-args"
          aria-label="JVM argümanları"
          rows={5}
          spellcheck={false}
          placeholder="-XX:+UseG1GC …"
          value={settings.jvmArgs}
          onInput={(e) => edit({ jvmArgs: e.currentTarget.value })}
        />
        <div class="set-hint">Bellek ayarını buraya yazmayın; o Oyun sekmesinden geliyor.</div>
      </div>
      <div class="notice">
        Bu alan ileri seviye kullanıcılar için. Hatalı bir argüman oyunu açtırmaz — emin değilseniz
        boş bırakın, varsayılan ayarlar zaten iyi.
      </div>
      <div class="card card-pad">
        <div class="card-label">Oyuna giden tam liste</div>
        <pre class="full-args">{fullJvmList(fixed, settings.jvmArgs)}</pre>
      </div>
    </>
  );
}
